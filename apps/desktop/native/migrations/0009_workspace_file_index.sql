PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS workspace_file_index (
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  relative_path TEXT NOT NULL,
  title TEXT NOT NULL,
  extension TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  modified_millis INTEGER NOT NULL CHECK (modified_millis >= 0),
  content_text TEXT NOT NULL,
  extraction_status TEXT NOT NULL CHECK (extraction_status IN ('text', 'title_only', 'unreadable')),
  indexed_at TEXT NOT NULL,
  PRIMARY KEY (workspace_id, student_id, relative_path),
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_workspace_file_index_scope ON workspace_file_index(workspace_id, student_id, indexed_at);
