-- Failed logins counted for every instance at once: one row per client address, per user name
-- (letter case ignored) and per pair of both, with the start of its window on the database's
-- clock (UTC_TIMESTAMP()). Written with INSERT ... ON DUPLICATE KEY UPDATE; rows whose window
-- has passed are deleted now and then by the servers.
CREATE TABLE IF NOT EXISTS `t_login_failure` (
    `scope`        VARCHAR(16)     NOT NULL,
    `name`         VARBINARY(320)  NOT NULL,
    `window_start` DATETIME        NOT NULL,
    `failures`     INT UNSIGNED    NOT NULL,
    PRIMARY KEY (`scope`, `name`),
    KEY `idx_login_failure_window` (`window_start`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
-- down
DROP TABLE IF EXISTS `t_login_failure`;
