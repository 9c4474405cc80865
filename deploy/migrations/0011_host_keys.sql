-- Host keys of managed machines approved through the console, shared by every instance
-- (server.host-keys: database). One key of each type per address.
CREATE TABLE IF NOT EXISTS `t_host_key` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `host`        VARCHAR(255) NOT NULL,
    `port`        INT NOT NULL,
    `key_type`    VARCHAR(64) NOT NULL,
    `key`         TEXT NOT NULL,
    `fingerprint` VARCHAR(128) NOT NULL,
    `approved_by` VARCHAR(64) NOT NULL DEFAULT '',
    `approved_at` DATETIME NOT NULL,
    PRIMARY KEY (`id`),
    UNIQUE KEY `uk_host_key_address_type` (`host`, `port`, `key_type`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
-- down
DROP TABLE IF EXISTS `t_host_key`;
