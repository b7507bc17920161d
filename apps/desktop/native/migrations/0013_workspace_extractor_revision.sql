PRAGMA foreign_keys = ON;

ALTER TABLE workspace_file_index ADD COLUMN extractor_revision INTEGER NOT NULL DEFAULT 1 CHECK (extractor_revision >= 1);
