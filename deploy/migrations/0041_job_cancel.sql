-- A cancel asked for on one instance reaches the instance that runs the job through its row.
ALTER TABLE `t_job` ADD COLUMN IF NOT EXISTS `cancel_requested` TINYINT NOT NULL DEFAULT 0;

-- down
ALTER TABLE `t_job` DROP COLUMN IF EXISTS `cancel_requested`;
