-- Version 7: devices of every kind replace loggers (tables and columns are
-- renamed, rows kept), new current-value tables, the mail queue, the
-- reserved settings and the base-unit tables, then the master data of
-- version 7. Run statement by statement inside one transaction.

-- Device models gain their serial key range.
DROP TABLE IF EXISTS m_product;
CREATE TABLE m_product (
  model_code INTEGER NOT NULL,
  dest_code INTEGER NOT NULL,
  name TEXT NOT NULL,
  key_from INTEGER NOT NULL,
  key_to INTEGER NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (model_code, dest_code)
);
CREATE INDEX idx_product_key_from ON m_product (key_from ASC);
CREATE INDEX idx_product_key_to ON m_product (key_to ASC);

ALTER TABLE t_logger RENAME TO t_device;
DROP INDEX IF EXISTS idx_logger_serial;
DROP INDEX IF EXISTS idx_logger_model_code;
DROP INDEX IF EXISTS idx_logger_is_logger;
DROP INDEX IF EXISTS idx_logger_type;
DROP INDEX IF EXISTS idx_logger_is_deleted;
CREATE INDEX idx_device_serial ON t_device (serial ASC);
CREATE INDEX idx_device_model_code ON t_device (model_code ASC);
CREATE INDEX idx_device_is_logger ON t_device (is_logger ASC);
CREATE INDEX idx_device_type ON t_device (type ASC);
CREATE INDEX idx_device_is_deleted ON t_device (is_deleted ASC);

ALTER TABLE t_latest_logger_info RENAME TO t_latest_device_info;
ALTER TABLE t_latest_device_info RENAME COLUMN logger_id TO device_id;
ALTER TABLE t_latest_device_info RENAME COLUMN logger_property_id TO device_property_id;
ALTER TABLE t_latest_device_info ADD COLUMN last_access_date NUMERIC NOT NULL DEFAULT 0;
DROP INDEX IF EXISTS idx_latest_logger_info_warning_status;
DROP INDEX IF EXISTS idx_latest_logger_info_has_warning_setting;
CREATE INDEX idx_latest_device_info_warning_status ON t_latest_device_info (warning_status ASC);
CREATE INDEX idx_latest_device_info_has_warning_setting ON t_latest_device_info (has_warning_setting ASC);

ALTER TABLE t_latest_logger_info_ch RENAME TO t_latest_device_info_ch;
ALTER TABLE t_latest_device_info_ch RENAME COLUMN logger_id TO device_id;
-- The doubled terminator below is kept: it makes one empty statement.
ALTER TABLE t_latest_device_info_ch ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;;
ALTER TABLE t_latest_device_info_ch ADD COLUMN has_current_value INTEGER NOT NULL DEFAULT 0;
ALTER TABLE t_latest_device_info_ch ADD COLUMN current_data_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE t_latest_device_info_ch ADD COLUMN current_first_data_time NUMERIC NOT NULL DEFAULT 0;
ALTER TABLE t_latest_device_info_ch ADD COLUMN current_last_data_time NUMERIC NOT NULL DEFAULT 0;
ALTER TABLE t_latest_device_info_ch ADD COLUMN current_data_raw INTEGER NOT NULL DEFAULT 0;

ALTER TABLE t_ex_contact RENAME COLUMN logger_id TO device_id;
DROP INDEX IF EXISTS idx_ex_contact_logger_id;
CREATE INDEX idx_ex_contact_device_id ON t_ex_contact (device_id ASC);

ALTER TABLE t_location RENAME COLUMN logger_id TO device_id;
DROP INDEX IF EXISTS idx_location_logger_id;
CREATE INDEX idx_location_device_id ON t_location (device_id ASC);

ALTER TABLE t_battery RENAME COLUMN logger_id TO device_id;
DROP INDEX IF EXISTS idx_battery_logger_id;
CREATE INDEX idx_battery_device_id ON t_battery (device_id ASC);

ALTER TABLE t_rssi RENAME COLUMN logger_id TO device_id;
DROP INDEX IF EXISTS idx_rssi_logger_id;
CREATE INDEX idx_rssi_device_id ON t_rssi (device_id ASC);

-- The first current-value tables were never written: they go with their rows.
DROP TABLE IF EXISTS t_current_index;
DROP TABLE IF EXISTS t_current;
DROP TABLE IF EXISTS t_current_ch;
CREATE TABLE t_current (
  device_id INTEGER NOT NULL,
  id INTEGER NOT NULL,
  device_property_id INTEGER NOT NULL,
  first_data_time NUMERIC NOT NULL,
  last_data_time NUMERIC NOT NULL,
  data_id MEDIUMINT UNSIGNED NOT NULL,
  block_id INTEGER NOT NULL,
  division_reason_id INTEGER NOT NULL DEFAULT 0,
  battery_id INTEGER NOT NULL DEFAULT 0,
  rssi_id INTEGER NOT NULL DEFAULT 0,
  location_id INTEGER NOT NULL DEFAULT 0,
  ex_contact_id INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (device_id, id)
);
CREATE INDEX idx_current_first_time ON t_current (device_id ASC, first_data_time ASC);
CREATE INDEX idx_current_last_time ON t_current (device_id ASC, last_data_time ASC);
CREATE INDEX idx_current_block_id ON t_current (device_id ASC, block_id ASC);
CREATE TABLE t_current_ch (
  device_id INTEGER NOT NULL,
  id INTEGER NOT NULL,
  ch INTEGER NOT NULL,
  ch_property_id INTEGER NOT NULL,
  data_time NUMERIC NOT NULL,
  data_raw INTEGER NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (device_id, id, ch)
);

ALTER TABLE t_recdata_index RENAME COLUMN logger_id TO device_id;
ALTER TABLE t_recdata_index RENAME COLUMN logger_property_id TO device_property_id;
DROP INDEX IF EXISTS idx_recdata_index_logger_id;
CREATE INDEX idx_recdata_index_device_id ON t_recdata_index (device_id ASC);

-- idx_warning_logger_id_event_date stays under its old name, now on device_id.
ALTER TABLE t_warning RENAME COLUMN logger_id TO device_id;
ALTER TABLE t_warning RENAME COLUMN logger_property_id TO device_property_id;
DROP INDEX IF EXISTS idx_warning_logger_id;
DROP INDEX IF EXISTS idx_warning_logger_id_type;
DROP INDEX IF EXISTS idx_warning_logger_id;
CREATE INDEX idx_warning_device_id ON t_warning (device_id ASC);
CREATE INDEX idx_warning_device_id_type ON t_warning (device_id ASC, type ASC);
CREATE INDEX idx_warning_device_id_event_date ON t_warning (device_id ASC, event_date ASC);

ALTER TABLE t_logger_property RENAME TO t_device_property;
DROP INDEX IF EXISTS idx_logger_property_name;
DROP INDEX IF EXISTS idx_logger_property_parent_id;
DROP INDEX IF EXISTS idx_logger_property_group_name;
DROP INDEX IF EXISTS idx_logger_property_sensor_type;
CREATE INDEX idx_device_property_name ON t_device_property (name ASC);
CREATE INDEX idx_device_property_parent_id ON t_device_property (parent_id ASC);
CREATE INDEX idx_device_property_group_name ON t_device_property (group_name ASC);
CREATE INDEX idx_device_property_sensor_type ON t_device_property (sensor_type ASC);

DROP TABLE IF EXISTS t_sendmail;
CREATE TABLE t_sendmail (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  type INTEGER NOT NULL,
  mail_from TEXT NOT NULL,
  mail_from_name TEXT NOT NULL,
  mail_to TEXT NOT NULL,
  mail_cc TEXT NOT NULL,
  mail_bcc TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  status INTEGER NOT NULL DEFAULT 0,
  send_count INTEGER NOT NULL DEFAULT 0,
  send_date NUMERIC NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_sendmail_send_date ON t_sendmail (send_date ASC);
CREATE INDEX idx_sendmail_created_at ON t_sendmail (created_at ASC);
CREATE INDEX idx_sendmail_status ON t_sendmail (status ASC);

-- The first form of the reserved settings was never written: it goes with its rows.
DROP TABLE IF EXISTS t_pending_setting;
CREATE TABLE t_pending_setting (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  device_id INTEGER NOT NULL,
  status INTEGER NOT NULL,
  reserved_date NUMERIC NOT NULL DEFAULT 0,
  reserved_user_agent TEXT NOT NULL,
  reserved_user_id TEXT NOT NULL,
  cancel_date NUMERIC NOT NULL DEFAULT 0,
  cancel_user_agent TEXT NOT NULL,
  cancel_user_id TEXT NOT NULL,
  expire_date NUMERIC NOT NULL DEFAULT 0,
  apply_count INTEGER NOT NULL DEFAULT 0,
  send_date NUMERIC NOT NULL DEFAULT 0,
  apply_date NUMERIC NOT NULL DEFAULT 0,
  apply_result INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_pending_settings_device_id ON t_pending_setting (device_id ASC);
CREATE INDEX idx_pending_settings_status ON t_pending_setting (status ASC);

-- idx_finchw_setting_logger_id_reserved stays under its old name, now on device_id.
ALTER TABLE t_finchw_setting RENAME COLUMN logger_id TO device_id;
DROP INDEX IF EXISTS idx_finchw_setting_device_id_reserved;
CREATE INDEX idx_finchw_setting_device_id_reserved ON t_finchw_setting (device_id ASC, is_reserved ASC);

DROP TABLE IF EXISTS t_kestrelb_setting;
CREATE TABLE t_kestrelb_setting (
  device_id INTEGER NOT NULL,
  type INTEGER NOT NULL DEFAULT 0,
  counter INTEGER NOT NULL DEFAULT 0,
  receive_date NUMERIC NOT NULL,
  setting_date NUMERIC NOT NULL,
  setting_bin BLOB NOT NULL,
  firm_version TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (device_id, type, counter)
);
CREATE INDEX idx_kesb_setting_receive_date ON t_kestrelb_setting (receive_date ASC);

DROP TABLE IF EXISTS t_kestrelb_log;
CREATE TABLE t_kestrelb_log (
  id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  category INTEGER NOT NULL,
  receive_date NUMERIC NOT NULL,
  log_utc NUMERIC NOT NULL,
  log_local_time NUMERIC NOT NULL,
  serial INTEGER NOT NULL,
  body TEXT,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (id, device_id)
);
CREATE INDEX idx_kesb_log_id_serial ON t_kestrelb_log (id ASC, serial ASC);
CREATE INDEX idx_kesb_log_id_utc ON t_kestrelb_log (id ASC, log_utc ASC);

DROP TABLE IF EXISTS t_kestrelb_emonr;
CREATE TABLE t_kestrelb_emonr (
  device_id INTEGER NOT NULL,
  id INTEGER NOT NULL,
  group_id TEXT NOT NULL,
  reg_cnt INTEGER NOT NULL,
  group_reg_cnt INTEGER NOT NULL,
  emonr_date NUMERIC NOT NULL,
  data BLOB NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (device_id, id, group_id)
);
CREATE INDEX idx_kestrelb_emonr_date ON t_kestrelb_emonr (device_id ASC, emonr_date ASC);

-- Master data of version 7: 88 device models, 17 unit types, 50 warning types.

-- Device models
DELETE FROM m_product;
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (9, 5, 'Finch W-9', 18, 19, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (9, 3, 'Finch W-9', 18, 19, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (9, 4, 'Finch W-9', 18, 19, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (9, 14, 'Finch WG-9', 18, 19, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (10, 5, 'Finch W-10', 20, 21, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (10, 3, 'Finch W-10', 20, 21, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (10, 4, 'Finch W-10', 20, 21, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (10, 14, 'Finch WG-10', 20, 21, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (13, 5, 'Finch W-13', 26, 27, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (13, 3, 'Finch W-13', 26, 27, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (13, 4, 'Finch W-13', 26, 27, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (11, 5, 'Finch L-11', 22, 23, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (11, 6, 'Finch L-11', 22, 23, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (11, 14, 'Finch LG-11', 22, 23, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (12, 5, 'Finch L-12', 24, 25, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (12, 6, 'Finch L-12', 24, 25, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (12, 14, 'Finch LG-12', 24, 25, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (14, 5, 'Finch L-14', 28, 29, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (14, 6, 'Finch L-14', 28, 29, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (22, 5, 'Netlogger N-22', 44, 45, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (22, 6, 'Netlogger N-22', 44, 45, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (23, 5, 'Netlogger N-23', 46, 47, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (23, 6, 'Netlogger N-23', 46, 47, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (24, 5, 'Netlogger N-24', 48, 49, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (24, 6, 'Netlogger N-24', 48, 49, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (26, 5, 'Finch WX-26', 52, 53, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (26, 3, 'Finch WX-26', 52, 53, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (26, 4, 'Finch WX-26', 52, 53, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (26, 14, 'Finch WXG-26', 52, 53, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (27, 5, 'Finch WX-27', 54, 55, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (27, 3, 'Finch WX-27', 54, 55, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (27, 4, 'Finch WX-27', 54, 55, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (27, 14, 'Finch WXG-27', 54, 55, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (28, 5, 'Finch WX-28', 56, 57, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (28, 3, 'Finch WX-28', 56, 57, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (28, 4, 'Finch WX-28', 56, 57, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (92, 5, 'Kestrel R-92', 184, 185, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (92, 3, 'Kestrel R-92', 184, 185, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (92, 4, 'Kestrel R-92', 184, 185, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (92, 14, 'Kestrel RG-92', 184, 185, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (93, 5, 'Kestrel R-93', 186, 187, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (93, 3, 'Kestrel R-93', 186, 187, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (93, 4, 'Kestrel R-93', 186, 187, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (93, 14, 'Kestrel RG-93', 186, 187, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (94, 5, 'Kestrel R-94', 188, 189, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (94, 3, 'Kestrel R-94', 188, 189, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (94, 4, 'Kestrel R-94', 188, 189, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (94, 14, 'Kestrel RG-94', 188, 189, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (97, 5, 'Kestrel R-97', 194, 194, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (97, 3, 'Kestrel R-97', 194, 194, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (97, 4, 'Kestrel R-97', 194, 194, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (97, 14, 'Kestrel RG-97', 194, 194, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (99, 5, 'Kestrel R-99', 198, 198, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (99, 3, 'Kestrel R-99', 198, 198, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (99, 4, 'Kestrel R-99', 198, 198, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (96, 5, 'Kestrel R-96', 192, 193, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (96, 3, 'Kestrel R-96', 192, 193, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (96, 4, 'Kestrel R-96', 192, 193, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (98, 5, 'Kestrel R-98', 196, 197, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (98, 3, 'Kestrel R-98', 196, 197, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (98, 4, 'Kestrel R-98', 196, 197, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (64, 5, 'Kestrel R-64', 128, 129, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (64, 3, 'Kestrel R-64', 128, 129, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (64, 4, 'Kestrel R-64', 128, 129, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (65, 5, 'Kestrel R-65', 130, 131, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (65, 3, 'Kestrel R-65', 130, 131, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (65, 4, 'Kestrel R-65', 130, 131, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (66, 5, 'Kestrel R-66', 132, 133, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (66, 3, 'Kestrel R-66', 132, 133, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (66, 4, 'Kestrel R-66', 132, 133, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (258, 5, 'Kestrel R-258', 195, 195, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (258, 3, 'Kestrel R-258', 195, 195, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (258, 4, 'Kestrel R-258', 195, 195, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (259, 5, 'Kestrel R-259', 199, 199, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (259, 3, 'Kestrel R-259', 199, 199, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (259, 4, 'Kestrel R-259', 199, 199, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (44, 5, 'Kestrel B-44', 88, 89, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (44, 3, 'Kestrel B-44', 88, 89, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (44, 4, 'Kestrel B-44', 88, 89, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (257, 5, 'Kestrel B-257', 163, 163, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (257, 3, 'Kestrel B-257', 163, 163, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (257, 4, 'Kestrel B-257', 163, 163, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (63, 5, 'Kestrel R-63', 126, 126, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (63, 3, 'Kestrel R-63', 126, 126, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (63, 4, 'Kestrel R-63', 126, 126, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (276, 5, 'Kestrel R-276', 127, 127, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (276, 3, 'Kestrel R-276', 127, 127, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_product (model_code, dest_code, name, key_from, key_to, created_at, updated_at) VALUES (276, 4, 'Kestrel R-276', 127, 127, strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));

-- Unit texts of the channel types
DELETE FROM m_unit_type;
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (13, 'C', '温度(摂氏)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (208, '%', '湿度(1%精度)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (209, '%', '湿度(0.1%精度)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (73, 'lx', '照度', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (329, 'lxh', '積算照度', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (85, 'mW/cm2', '紫外線強度', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (341, 'mW/cm2h', '積算紫外線量', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (129, 'mA', '電流(0.01mA精度)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (146, 'mV', '電圧(0.1mV精度)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (77, '', 'パルス(立ち下がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (78, '', 'パルス(立ち上がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (333, '', '総パルス(立ち下がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (334, '', '総パルス(立ち上がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (589, '', '時刻付き総パルス(立ち下がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (590, '', '時刻付き総パルス(立ち上がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (66, 'ppm', 'CO2', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_unit_type (id, unit, description, created_at, updated_at) VALUES (154, 'db', '騒音振動(0.1db精度)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));

-- Kinds of invalid measurement
DELETE FROM m_invalid_data;
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (1, 'en', 'Sensor is damaged or unconnected', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (1, 'ja', 'センサが故障したり、接続されていなかったとき', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (2, 'en', 'Out of measurement range (below)', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (2, 'ja', '測定範囲外（アンダー）', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (3, 'en', 'Out of measurement range (above)', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (3, 'ja', '測定範囲外（オーバー）', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (4, 'en', 'Sensor is damaged or unconnected', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_invalid_data (id, lang, name, description, created_at, updated_at) VALUES (4, 'ja', 'センサが故障したり、接続されていなかったとき', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));

-- Warning types
DELETE FROM m_warning_type;
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (0, 'en', 'Unknown', 'Unknown', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (0, 'ja', '不明', '不明', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (1, 'en', 'Batt LO', 'Remaining battery power is low', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (1, 'ja', '電池残量少', '電池警報', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (2, 'en', 'Batt OK', 'Battery power has been recovered', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (2, 'ja', '電池残量OK', '電池警報解除', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (3, 'en', 'Ext Pwr NG', 'External power has been lost', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (3, 'ja', '外部電源NG', '外部電源遮断', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (4, 'en', 'Ext Pwr OK', 'External power has been regained', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (4, 'ja', '外部電源遮断解除', '外部電源遮断解除', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (5, 'en', 'Input ON', 'External contact input has occurred', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (5, 'ja', '接点ON', '接点入力あり', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (6, 'en', 'Input OFF', 'External contact input has been released', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (6, 'ja', '接点OFF', '接点入力解除', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (7, 'en', 'Upper Limit', 'Upper Limit Warning', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (7, 'ja', '上限値警報', '上限値警報', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (8, 'en', 'Recovery', 'Recovery from Upper Limit Warning', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (8, 'ja', '正常復帰', '上限値警報解除', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (9, 'en', 'Lower Limit', 'Lower Limit Warning', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (9, 'ja', '下限値警報', '下限値警報', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (10, 'en', 'Recovery', 'Recovery from Lower Limit Warning', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (10, 'ja', '正常復帰', '下限値警報解除', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (11, 'en', 'Sensor NG', 'A sensor error or an improper connection has occurred', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (11, 'ja', 'センサNG', 'センサ異常、センサ未接続', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (12, 'en', 'Sensor OK', 'Recovery from the sensor error has occurred', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (12, 'ja', 'センサOK', 'センサ異常解消', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (13, 'en', 'RF Com Err', 'Wireless communication error has occurred', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (13, 'ja', '無線通信エラー', '無線通信エラー、CH BUSY', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (14, 'en', 'RF Com OK', 'Recovery from the wireless communication error has occurred', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (14, 'ja', '無線通信OK', '無線エラー解除', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (15, 'en', 'Over', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (15, 'ja', '範囲外(Over) ', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (16, 'en', 'Recovery', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (16, 'ja', '正常復帰', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (17, 'en', 'Under', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (17, 'ja', '範囲外(Under)', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (18, 'en', 'Recovery', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (18, 'ja', '正常復帰', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (19, 'en', 'Rising', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (19, 'ja', '立ち上がり', 'パルスイベント(立ち上がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (20, 'en', 'Recovery', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (20, 'ja', '正常復帰', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (21, 'en', 'Falling', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (21, 'ja', '立ち下がり', 'パルスイベント(立ち下がり)', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (22, 'en', 'Recovery', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (22, 'ja', '正常復帰', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (23, 'en', 'Recovery', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (23, 'ja', '正常復帰', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (24, 'en', 'Ch Recovery', '', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
INSERT INTO m_warning_type (id, lang, name, description, created_at, updated_at) VALUES (24, 'ja', 'Ch正常復帰', 'Ch正常復帰', strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));
