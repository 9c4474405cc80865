-- Each server instance keeps a chain of its own in t_operation_log: the row's writer (the
-- instance's name) and its number in that writer's chain. Rows from before have neither.
ALTER TABLE `t_operation_log`
    ADD COLUMN `writer` VARCHAR(255) NULL DEFAULT NULL,
    ADD COLUMN `seq` BIGINT UNSIGNED NULL DEFAULT NULL,
    ADD UNIQUE KEY `uk_operation_log_writer_seq` (`writer`, `seq`);
-- down
ALTER TABLE `t_operation_log`
    DROP KEY `uk_operation_log_writer_seq`,
    DROP COLUMN `seq`,
    DROP COLUMN `writer`;
