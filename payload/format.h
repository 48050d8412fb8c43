// The payload's format, named once: the archive's record tags and the payload resources, as
// velmora-pack writes them and the launcher reads them (docs/resource-table.md, docs/
// velmora-pack.md). Plain #defines, so that the resource script can read them as well.
#pragma once

// Record tags of the decompressed stream. Any other tag ends the archive; velmora-pack writes
// VELMORA_TAG_END.
#define VELMORA_TAG_FILE 1
#define VELMORA_TAG_FOLDER 2
#define VELMORA_TAG_END 3
#define VELMORA_TAG_END_FOLDER 4

// The payload resources: the archive and the language code.
#define VELMORA_PAYLOAD_TYPE "FILES"
#define VELMORA_ARCHIVE_ID 131
#define VELMORA_LANGUAGE_ID 132
