-- Check of the later indexes of version 8: one row, 1 when all are there.
SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN (
  'idx_kesb_log_device_id_id',
  'idx_kesb_log_device_id_utc',
  'idx_recdata_index_device_id_last_time')) = 3;
