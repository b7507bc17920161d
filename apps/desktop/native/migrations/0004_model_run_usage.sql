ALTER TABLE model_runs ADD COLUMN input_tokens INTEGER CHECK (input_tokens >= 0);

ALTER TABLE model_runs ADD COLUMN output_tokens INTEGER CHECK (output_tokens >= 0);

ALTER TABLE model_runs ADD COLUMN cost_cny REAL CHECK (cost_cny >= 0);

ALTER TABLE model_runs ADD COLUMN cost_status TEXT CHECK (cost_status IN ('calculated', 'pricing_unverified'));
