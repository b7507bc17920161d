CREATE TABLE IF NOT EXISTS evidence_imports (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  media_type TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  byte_length INTEGER NOT NULL,
  stored_rel_path TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  UNIQUE (workspace_id, student_id, sha256),
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_evidence_imports_scope ON evidence_imports(workspace_id, student_id, imported_at DESC);
