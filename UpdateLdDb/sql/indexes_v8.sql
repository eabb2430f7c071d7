-- Indexes of version 8 that came after its tables: created where they are
-- missing, on new databases and on those already at version 8, which stay
-- at version 8. Run statement by statement inside one transaction.

-- A base unit's event log: its newest row, and its rows at given log times,
-- found without reading other base units' rows (the key leads with the id).
CREATE INDEX IF NOT EXISTS idx_kesb_log_device_id_id ON t_kestrelb_log (device_id ASC, id ASC);
CREATE INDEX IF NOT EXISTS idx_kesb_log_device_id_utc ON t_kestrelb_log (device_id ASC, log_utc ASC);
-- A device's recorded-data blocks that reach past a given time, found
-- without reading the device's older blocks: a resend of its newest records
-- costs what it resends, not the device's history.
CREATE INDEX IF NOT EXISTS idx_recdata_index_device_id_last_time ON t_recdata_index (device_id ASC, last_data_time ASC);
