-- Check of version 3: one row, 1 when the master tables hold exactly
-- these counts (models, invalid-data kinds, unit types, warning types, destinations).
SELECT
  (SELECT COUNT(*) FROM m_product) = 85
  AND (SELECT COUNT(*) FROM m_invalid_data) = 8
  AND (SELECT COUNT(*) FROM m_unit_type) = 16
  AND (SELECT COUNT(*) FROM m_warning_type) = 46
  AND (SELECT COUNT(*) FROM m_destination) = 0;
