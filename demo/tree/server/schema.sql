-- Velmora 3.2 document store: schema of a new store.
CREATE TABLE store_info (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
INSERT INTO store_info (key, value) VALUES ('schema_version', '3.2');

CREATE TABLE folder (
    id        INTEGER PRIMARY KEY,
    parent_id INTEGER REFERENCES folder (id),
    name      TEXT NOT NULL,
    UNIQUE (parent_id, name)
);

CREATE TABLE document (
    id         INTEGER PRIMARY KEY,
    folder_id  INTEGER NOT NULL REFERENCES folder (id),
    title      TEXT NOT NULL,
    type       TEXT NOT NULL,
    created_at TEXT NOT NULL,
    checked_out_by INTEGER REFERENCES account (id)
);

CREATE TABLE version (
    document_id INTEGER NOT NULL REFERENCES document (id),
    number      INTEGER NOT NULL,
    blob_key    TEXT NOT NULL,
    size        INTEGER NOT NULL,
    author_id   INTEGER NOT NULL REFERENCES account (id),
    saved_at    TEXT NOT NULL,
    comment     TEXT,
    PRIMARY KEY (document_id, number)
);

CREATE TABLE account (
    id            INTEGER PRIMARY KEY,
    login         TEXT NOT NULL UNIQUE,
    display_name  TEXT NOT NULL,
    password_hash TEXT,           -- salted hash; NULL until the user chooses a password
    is_admin      INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE grant_rule (
    folder_id  INTEGER NOT NULL REFERENCES folder (id),
    account_id INTEGER NOT NULL REFERENCES account (id),
    rights     TEXT NOT NULL,     -- any of r (read), w (write), d (delete), a (administer)
    PRIMARY KEY (folder_id, account_id)
);

CREATE TABLE audit (
    at         TEXT NOT NULL,
    account_id INTEGER REFERENCES account (id),
    action     TEXT NOT NULL,
    document_id INTEGER REFERENCES document (id),
    detail     TEXT
);

INSERT INTO folder (id, parent_id, name) VALUES (1, NULL, 'Documents');
