-- The instance (server.instance-name) that serves each terminal session, so that an instance
-- restarted after a crash closes the rows it left open, and only those.
ALTER TABLE `t_terminal_session`
    ADD COLUMN IF NOT EXISTS `instance` VARCHAR(255) NULL DEFAULT NULL,
    ADD KEY IF NOT EXISTS `idx_terminal_session_instance_open` (`instance`, `end_time`);
-- down
ALTER TABLE `t_terminal_session`
    DROP KEY IF EXISTS `idx_terminal_session_instance_open`,
    DROP COLUMN IF EXISTS `instance`;
