-- A machine reached through another registered machine's SSH connection (its jump host).
ALTER TABLE `t_machine` ADD COLUMN IF NOT EXISTS `jump_machine_id` BIGINT UNSIGNED NULL DEFAULT NULL;

-- down
ALTER TABLE `t_machine` DROP COLUMN IF EXISTS `jump_machine_id`;
