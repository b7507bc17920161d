CREATE TABLE students_v10 (
  id TEXT PRIMARY KEY NOT NULL,
  workspace_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  grade TEXT NOT NULL CHECK (grade IN ('高中', '高一', '高二', '高三')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  FOREIGN KEY (workspace_id) REFERENCES workspaces(id) ON DELETE CASCADE
);

INSERT INTO students_v10 (id, workspace_id, display_name, grade, created_at, updated_at, payload_json)
SELECT id, workspace_id, display_name, grade, created_at, updated_at, payload_json FROM students;

DROP TABLE students;

ALTER TABLE students_v10 RENAME TO students;

CREATE INDEX idx_students_workspace ON students(workspace_id);
