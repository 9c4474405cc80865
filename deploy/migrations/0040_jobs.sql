-- Fleet jobs: one command or script run on many machines, with every machine's result kept.
-- Times are UTC (the database's clock); `instance` names the server instance that runs the job,
-- so that a restarting instance fails only its own unfinished jobs.
CREATE TABLE IF NOT EXISTS `t_job` (
    `id`            BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `account_id`    BIGINT UNSIGNED NOT NULL,
    `command`       MEDIUMTEXT NULL DEFAULT NULL,
    `script`        MEDIUMTEXT NULL DEFAULT NULL,
    `interpreter`   VARCHAR(64) NULL DEFAULT NULL,
    `concurrency`   INT NOT NULL,
    `timeout_s`     INT NOT NULL,
    `output_limit`  BIGINT NOT NULL,
    `state`         VARCHAR(16) NOT NULL,
    `instance`      VARCHAR(255) NOT NULL DEFAULT '',
    `machine_count` INT NOT NULL DEFAULT 0,
    `created_at`    DATETIME(3) NOT NULL,
    `ended_at`      DATETIME(3) NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_job_account` (`account_id`, `id`),
    KEY `idx_job_state` (`state`, `instance`),
    KEY `idx_job_created` (`created_at`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS `t_job_result` (
    `job_id`            BIGINT UNSIGNED NOT NULL,
    `machine_id`        BIGINT UNSIGNED NOT NULL,
    `machine_name`      VARCHAR(128) NOT NULL DEFAULT '',
    `state`             VARCHAR(16) NOT NULL,
    `exit_status`       INT NULL DEFAULT NULL,
    `stdout`            MEDIUMTEXT NOT NULL,
    `stderr`            MEDIUMTEXT NOT NULL,
    `stdout_truncated`  TINYINT NOT NULL DEFAULT 0,
    `stderr_truncated`  TINYINT NOT NULL DEFAULT 0,
    `started_at`        DATETIME(3) NULL DEFAULT NULL,
    `ended_at`          DATETIME(3) NULL DEFAULT NULL,
    `cause`             VARCHAR(1024) NULL DEFAULT NULL,
    PRIMARY KEY (`job_id`, `machine_id`),
    KEY `idx_job_result_state` (`job_id`, `state`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- down
DROP TABLE IF EXISTS `t_job_result`;
DROP TABLE IF EXISTS `t_job`;
