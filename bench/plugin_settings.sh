# Sourced by the bench scripts. write_plugin_settings DATA BIN writes the
# settings every library of the router needs to load into DATA, with the
# default notification settings file from BIN; callers append their own.
write_plugin_settings() {
  local data=$1 bin=$2
  install -m 0600 "$bin/Manager_Settings_Default.dat" "$data/Manager_Settings.dat"
  cat > "$data/PluginSettings.txt" <<SETTINGS
Plugin-Timeout=60
Plugin-AdjustableTime=60
Plugin-Company=korvex
Plugin-Language=ENG
Plugin-SrvMyDoc-Dir=$data
PluginDatabase-RecdataMaxCount=10000
Plugin-NotificationSettings=$data/Manager_Settings.dat
LdxFinchw-C3SaveQsz=No
LdxFinchw-C3SaveDB=No
LdxFinchw-C3QszSeparateSerial=No
ChartValueApi-Limit=1000
SETTINGS
}
