PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS installed_skills (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  student_id TEXT,
  source TEXT NOT NULL CHECK (source IN ('official', 'third_party', 'family_private')),
  status TEXT NOT NULL CHECK (status IN ('enabled', 'disabled', 'quarantined')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE,
  FOREIGN KEY (student_id) REFERENCES students(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_installed_skills_scope ON installed_skills(workspace_id, student_id, status, updated_at);
