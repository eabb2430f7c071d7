-- The oldest form of Lodestar.db3 (schema version 0): every table and index
-- the later versions start from. Run whole, inside the creation transaction.
-- Later versions rename and extend these tables and keep the rows.

CREATE TABLE t_ch_property (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  interval MEDIUMINT UNSIGNED NOT NULL,
  type INTEGER NOT NULL,
  scale_slope TEXT NOT NULL,
  scale_intercept TEXT NOT NULL,
  scale_significant_digits INTEGER NOT NULL DEFAULT 0,
  scale_significant_unit TEXT NOT NULL,
  upper_limit_is_enabled INTEGER NOT NULL DEFAULT 0,
  lower_limit_is_enabled INTEGER NOT NULL DEFAULT 0,
  upper_limit_raw INTEGER NOT NULL DEFAULT 0,
  lower_limit_raw INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_ch_property_name ON t_ch_property (name ASC);

-- The first current-value tables, never used: version 7 replaces them.
CREATE TABLE t_current (
  index_id INTEGER NOT NULL,
  ch INTEGER NOT NULL,
  ch_property_id INTEGER NOT NULL,
  first_data_time NUMERIC NOT NULL,
  last_data_time NUMERIC NOT NULL,
  count INTEGER NOT NULL,
  record BLOB NOT NULL,
  last_data_id MEDIUMINT UNSIGNED NOT NULL,
  prior_index_id INTEGER NOT NULL DEFAULT 0,
  division_reason_id INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (index_id, ch)
);
CREATE INDEX idx_current_first_data_time ON t_current (index_id ASC, ch ASC, first_data_time ASC);
CREATE INDEX idx_current_last_data_time ON t_current (index_id ASC, ch ASC, last_data_time ASC);

CREATE TABLE t_current_index (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  logger_property_id INTEGER NOT NULL,
  first_data_time NUMERIC NOT NULL,
  last_data_time NUMERIC NOT NULL,
  is_archived INTEGER NOT NULL DEFAULT 0,
  archived_path TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_current_index_logger_id ON t_current_index (logger_id ASC);
CREATE INDEX idx_current_index_first_data_time ON t_current_index (first_data_time ASC);
CREATE INDEX idx_current_index_last_data_time ON t_current_index (last_data_time ASC);
CREATE INDEX idx_current_index_is_archived ON t_current_index (is_archived ASC);

CREATE TABLE t_ex_contact (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  event_date NUMERIC NOT NULL,
  input INTEGER NOT NULL,
  output INTEGER NOT NULL,
  is_warning_value INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_ex_contact_logger_id ON t_ex_contact (logger_id ASC);
CREATE INDEX idx_ex_contact_event_date ON t_ex_contact (event_date ASC);
CREATE INDEX idx_ex_contact_is_warning_value ON t_ex_contact (is_warning_value ASC);

CREATE TABLE t_location (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  event_date NUMERIC NOT NULL,
  lat TEXT NOT NULL,
  lon TEXT NOT NULL,
  is_warning_value INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_location_logger_id ON t_location (logger_id ASC);
CREATE INDEX idx_location_event_date ON t_location (event_date ASC);
CREATE INDEX idx_location_is_warning_value ON t_location (is_warning_value ASC);

CREATE TABLE t_logger (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  serial TEXT NOT NULL,
  model_code INTEGER NOT NULL,
  dest_code INTEGER NOT NULL,
  is_logger INTEGER NOT NULL,
  type INTEGER NOT NULL,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_logger_serial ON t_logger (serial ASC);
CREATE INDEX idx_logger_model_code ON t_logger (model_code ASC);
CREATE INDEX idx_logger_is_logger ON t_logger (is_logger ASC);
CREATE INDEX idx_logger_type ON t_logger (type ASC);
CREATE INDEX idx_logger_is_deleted ON t_logger (is_deleted ASC);

CREATE TABLE t_latest_logger_info (
  logger_id INTEGER NOT NULL PRIMARY KEY,
  logger_property_id INTEGER NOT NULL,
  battery_id INTEGER NOT NULL DEFAULT 0,
  rssi_id INTEGER NOT NULL DEFAULT 0,
  location_id INTEGER NOT NULL DEFAULT 0,
  ex_contact_id INTEGER NOT NULL DEFAULT 0,
  rec_status INTEGER NOT NULL DEFAULT 0,
  warning_status TEXT NOT NULL,
  has_warning_setting INTEGER NOT NULL,
  last_data_date NUMERIC NOT NULL DEFAULT '0',
  last_settings_date NUMERIC NOT NULL DEFAULT '0',
  settings_id INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_latest_logger_info_warning_status ON t_latest_logger_info (warning_status ASC);
CREATE INDEX idx_latest_logger_info_has_warning_setting ON t_latest_logger_info (has_warning_setting ASC);

CREATE TABLE t_latest_logger_info_ch (
  logger_id INTEGER NOT NULL,
  ch INTEGER NOT NULL,
  ch_property_id INTEGER NOT NULL,
  has_value INTEGER NOT NULL DEFAULT 0,
  rec_first_data_time NUMERIC NOT NULL DEFAULT '0',
  rec_last_data_time NUMERIC NOT NULL DEFAULT '0',
  rec_data_raw INTEGER NOT NULL,
  warning_id INTEGER NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (logger_id, ch)
);

CREATE TABLE t_logger_property (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  parent_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  group_name TEXT NOT NULL,
  model TEXT NOT NULL,
  sensor_type INTEGER NOT NULL DEFAULT 0,
  time_diff INTEGER NOT NULL,
  std_bias INTEGER NOT NULL,
  dst_bias INTEGER NOT NULL,
  timezone TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_logger_property_name ON t_logger_property (name ASC);
CREATE INDEX idx_logger_property_parent_id ON t_logger_property (parent_id ASC);
CREATE INDEX idx_logger_property_group_name ON t_logger_property (group_name ASC);
CREATE INDEX idx_logger_property_sensor_type ON t_logger_property (sensor_type ASC);

CREATE TABLE t_recdata (
  index_id INTEGER NOT NULL,
  ch INTEGER NOT NULL,
  ch_property_id INTEGER NOT NULL,
  first_data_time NUMERIC NOT NULL,
  last_data_time NUMERIC NOT NULL,
  count INTEGER NOT NULL,
  record BLOB NOT NULL,
  last_data_id MEDIUMINT UNSIGNED NOT NULL,
  prior_index_id INTEGER NOT NULL DEFAULT 0,
  division_reason_id INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (index_id, ch)
);
CREATE INDEX idx_recdata_first_data_time ON t_recdata (index_id ASC, ch ASC, first_data_time ASC);
CREATE INDEX idx_recdata_last_data_time ON t_recdata (index_id ASC, ch ASC, last_data_time ASC);

CREATE TABLE t_recdata_index (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  logger_property_id INTEGER NOT NULL,
  first_data_time NUMERIC NOT NULL,
  last_data_time NUMERIC NOT NULL,
  is_archived INTEGER NOT NULL,
  archived_path TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_recdata_index_logger_id ON t_recdata_index (logger_id ASC);
CREATE INDEX idx_recdata_index_first_data_time ON t_recdata_index (first_data_time ASC);
CREATE INDEX idx_recdata_index_last_data_time ON t_recdata_index (last_data_time ASC);
CREATE INDEX idx_recdata_index_is_archived ON t_recdata_index (is_archived ASC);

CREATE TABLE t_rssi (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER,
  event_date NUMERIC NOT NULL,
  rssi_raw INTEGER NOT NULL,
  rssi INTEGER NOT NULL,
  is_warning_value INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_rssi_logger_id ON t_rssi (logger_id ASC);
CREATE INDEX idx_rssi_event_date ON t_rssi (event_date ASC);
CREATE INDEX idx_rssi_is_warning_value ON t_rssi (is_warning_value ASC);

CREATE TABLE m_destination (
  id INTEGER NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);

-- First form, without the key range: version 7 rebuilds it.
CREATE TABLE m_product (
  model_code INTEGER NOT NULL,
  dest_code INTEGER NOT NULL,
  name TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (model_code, dest_code)
);

CREATE TABLE m_warning_type (
  id INTEGER NOT NULL,
  lang TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (id, lang)
);

CREATE TABLE m_unit_type (
  id INTEGER NOT NULL PRIMARY KEY,
  unit TEXT,
  description TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);

CREATE TABLE m_invalid_data (
  id INTEGER NOT NULL,
  lang TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL,
  PRIMARY KEY (id, lang)
);

CREATE TABLE t_battery (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  event_date NUMERIC NOT NULL,
  battery_raw MEDIUMINT NOT NULL,
  battery INTEGER NOT NULL,
  ext_ps_status INTEGER NOT NULL,
  is_warning_value INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_battery_logger_id ON t_battery (logger_id ASC);
CREATE INDEX idx_battery_event_date ON t_battery (event_date ASC);
CREATE INDEX idx_battery_is_warning_value ON t_battery (is_warning_value ASC);

CREATE TABLE t_warning (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  logger_property_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  status INTEGER NOT NULL,
  event_date NUMERIC NOT NULL,
  request_date NUMERIC NOT NULL,
  ch INTEGER DEFAULT 0,
  ch_property_id INTEGER DEFAULT 0,
  logger_warning_id INTEGER,
  value_raw INTEGER,
  battery_id INTEGER NOT NULL DEFAULT 0,
  rssi_id INTEGER NOT NULL DEFAULT 0,
  location_id INTEGER NOT NULL DEFAULT 0,
  ex_contact_id INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_warning_logger_id ON t_warning (logger_id ASC);
CREATE INDEX idx_warning_event_date ON t_warning (event_date ASC);
CREATE INDEX idx_warning_logger_id_type ON t_warning (logger_id ASC, type ASC);
CREATE INDEX idx_warning_logger_id_event_date ON t_warning (logger_id ASC, event_date ASC);

-- First form of the reserved settings, replaced by version 7.
CREATE TABLE t_pending_setting (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  status INTEGER NOT NULL,
  settings_id INTEGER NOT NULL,
  current_settings_id INTEGER NOT NULL,
  reserved_date NUMERIC NOT NULL DEFAULT '0',
  reserved_user_agent TEXT NOT NULL,
  reserved_user_id TEXT NOT NULL,
  cancel_date NUMERIC NOT NULL DEFAULT '0',
  cancel_user_agent TEXT NOT NULL,
  cancel_user_id TEXT NOT NULL,
  send_date NUMERIC NOT NULL DEFAULT '0',
  apply_date NUMERIC NOT NULL DEFAULT '0',
  apply_return_code INTEGER NOT NULL DEFAULT 0,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_pending_settings_logger_id ON t_pending_setting (logger_id ASC);
CREATE INDEX idx_pending_settings_status ON t_pending_setting (status ASC);

CREATE TABLE t_finchw_setting (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  logger_id INTEGER NOT NULL,
  is_reserved INTEGER NOT NULL DEFAULT 0,
  reserved_type INTEGER NOT NULL DEFAULT 0,
  setting_date NUMERIC NOT NULL,
  serial TEXT NOT NULL,
  firm_version TEXT NOT NULL,
  mac_address TEXT NOT NULL,
  push_interval MEDIUMINT UNSIGNED NOT NULL DEFAULT 0,
  logger_name TEXT NOT NULL,
  group_name TEXT NOT NULL,
  ch1_name TEXT NOT NULL,
  ch2_name TEXT NOT NULL,
  rec_interval MEDIUMINT UNSIGNED NOT NULL,
  rec_start_mode INTEGER NOT NULL,
  rec_mode INTEGER NOT NULL,
  ch1_type INTEGER NOT NULL,
  ch2_type INTEGER NOT NULL,
  lcd INTEGER NOT NULL,
  rec_stop INTEGER NOT NULL DEFAULT 0,
  ch1_adjustment_slope INTEGER NOT NULL,
  ch1_adjustment_intercept INTEGER NOT NULL,
  ch2_adjustment_slope INTEGER NOT NULL,
  ch2_adjustment_intercept INTEGER NOT NULL,
  warning_status TEXT NOT NULL,
  ch1_upper_limit INTEGER NOT NULL,
  ch1_lower_limit INTEGER NOT NULL,
  ch1_judgement_time MEDIUMINT UNSIGNED NOT NULL,
  ch2_upper_limit INTEGER NOT NULL,
  ch2_lower_limit INTEGER NOT NULL,
  ch2_judgement_time MEDIUMINT UNSIGNED NOT NULL,
  is_enable_dst_bias INTEGER NOT NULL DEFAULT 0,
  dst_bias INTEGER NOT NULL,
  time_diff INTEGER NOT NULL,
  lan1_is_wlan_enable INTEGER NOT NULL DEFAULT 0,
  lan1_ssid TEXT NOT NULL,
  lan1_wlan_sec_type INTEGER NOT NULL DEFAULT 0,
  lan1_is_dhcp_enable INTEGER NOT NULL DEFAULT 0,
  lan1_ip_address TEXT NOT NULL,
  lan1_subnet TEXT NOT NULL,
  lan1_gateway TEXT NOT NULL,
  lan1_dns1 TEXT NOT NULL,
  lan1_dns2 TEXT NOT NULL,
  lan2_is_wlan_enable INTEGER NOT NULL DEFAULT 0,
  lan2_ssid TEXT NOT NULL,
  lan2_wlan_sec_type INTEGER NOT NULL DEFAULT 0,
  lan2_is_dhcp_enable INTEGER NOT NULL DEFAULT 0,
  lan2_ip_address TEXT NOT NULL,
  lan2_subnet TEXT NOT NULL,
  lan2_gateway TEXT NOT NULL,
  lan2_dns1 TEXT NOT NULL,
  lan2_dns2 TEXT NOT NULL,
  lan3_is_wlan_enable INTEGER NOT NULL DEFAULT 0,
  lan3_ssid TEXT NOT NULL,
  lan3_wlan_sec_type INTEGER NOT NULL DEFAULT 0,
  lan3_is_dhcp_enable INTEGER NOT NULL DEFAULT 0,
  lan3_ip_address TEXT NOT NULL,
  lan3_subnet TEXT NOT NULL,
  lan3_gateway TEXT NOT NULL,
  lan3_dns1 TEXT NOT NULL,
  lan3_dns2 TEXT NOT NULL,
  created_at NUMERIC NOT NULL,
  updated_at NUMERIC NOT NULL
);
CREATE INDEX idx_finchw_setting_logger_id_reserved ON t_finchw_setting (logger_id ASC, is_reserved ASC);
