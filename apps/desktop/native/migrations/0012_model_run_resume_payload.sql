ALTER TABLE model_runs ADD COLUMN resume_payload_json TEXT;
