-- Each server instance keeps a chain of its own in t_operation_log: the row's writer (the
-- instance's name) and its number in that writer's chain. Rows from before have neither.
ALTER TABLE `t_operation_log`
    ADD COLUMN IF NOT EXISTS `writer` VARCHAR(255) NULL DEFAULT NULL,
    ADD COLUMN IF NOT EXISTS `seq` BIGINT UNSIGNED NULL DEFAULT NULL,
    ADD UNIQUE KEY IF NOT EXISTS `uk_operation_log_writer_seq` (`writer`, `seq`);
-- down
ALTER TABLE `t_operation_log`
    DROP KEY IF EXISTS `uk_operation_log_writer_seq`,
    DROP COLUMN IF EXISTS `seq`,
    DROP COLUMN IF EXISTS `writer`;
