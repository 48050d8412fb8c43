-- Velmora: upgrades a document store of schema 3.1 to 3.2. The server runs it on its first
-- start after an update, inside one transaction.
ALTER TABLE version ADD COLUMN comment TEXT;
ALTER TABLE document ADD COLUMN checked_out_by INTEGER REFERENCES account (id);
CREATE TABLE audit (
    at         TEXT NOT NULL,
    account_id INTEGER REFERENCES account (id),
    action     TEXT NOT NULL,
    document_id INTEGER REFERENCES document (id),
    detail     TEXT
);
UPDATE store_info SET value = '3.2' WHERE key = 'schema_version';
