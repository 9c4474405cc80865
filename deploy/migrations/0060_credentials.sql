-- SSH credentials shared by machines: a password or a private key (with its passphrase), both
-- sealed with server.secret-key; `public_key` is derived from the key, for display.
CREATE TABLE IF NOT EXISTS `t_credential` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(255) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(255) NULL DEFAULT NULL,
    `name`        VARCHAR(128) NOT NULL,
    `kind`        VARCHAR(16) NOT NULL,
    `username`    VARCHAR(64) NOT NULL,
    `secret`      TEXT NULL DEFAULT NULL,
    `passphrase`  TEXT NULL DEFAULT NULL,
    `public_key`  TEXT NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    UNIQUE KEY `uk_credential_name` (`name`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- A machine logs in with its own user name and password, or with a credential.
ALTER TABLE `t_machine` ADD COLUMN IF NOT EXISTS `credential_id` BIGINT UNSIGNED NULL DEFAULT NULL;

-- down
ALTER TABLE `t_machine` DROP COLUMN IF EXISTS `credential_id`;
DROP TABLE IF EXISTS `t_credential`;
