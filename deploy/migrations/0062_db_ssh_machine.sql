-- A registered database reached from a managed machine: its host:port is opened through that
-- machine's SSH connection (and the machine's jump hosts) instead of directly.
ALTER TABLE `t_db` ADD COLUMN IF NOT EXISTS `ssh_machine_id` BIGINT UNSIGNED NULL DEFAULT NULL;

-- down
ALTER TABLE `t_db` DROP COLUMN IF EXISTS `ssh_machine_id`;
