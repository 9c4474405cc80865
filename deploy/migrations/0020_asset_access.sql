-- Access by asset: machines and registered databases in named groups, and grants of actions on
-- a group to a role (a t_role name) or to one account. Every instance reads these tables every
-- few seconds; with server.asset-access: grants an account that holds no "admin" role reaches
-- only what its grants give.

CREATE TABLE IF NOT EXISTS `t_asset_group` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(64) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(64) NULL DEFAULT NULL,
    `name`        VARCHAR(128) NOT NULL,
    `description` VARCHAR(512) NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    UNIQUE KEY `uk_asset_group_name` (`name`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- `kind` is "machine" (t_machine.id) or "db" (t_db.id).
CREATE TABLE IF NOT EXISTS `t_asset_group_member` (
    `id`       BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `group_id` BIGINT UNSIGNED NOT NULL,
    `kind`     VARCHAR(16) NOT NULL,
    `asset_id` BIGINT UNSIGNED NOT NULL,
    PRIMARY KEY (`id`),
    UNIQUE KEY `uk_asset_group_member` (`group_id`, `kind`, `asset_id`),
    KEY `idx_asset_group_member_asset` (`kind`, `asset_id`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Exactly one of `role` and `account_id` is set. `actions` is a comma-separated list of view,
-- run, terminal, files, query. `expires_at` is UTC; NULL never expires.
CREATE TABLE IF NOT EXISTS `t_asset_grant` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(64) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(64) NULL DEFAULT NULL,
    `group_id`    BIGINT UNSIGNED NOT NULL,
    `role`        VARCHAR(64) NULL DEFAULT NULL,
    `account_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `actions`     VARCHAR(128) NOT NULL,
    `expires_at`  DATETIME NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_asset_grant_group` (`group_id`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- down
DROP TABLE IF EXISTS `t_asset_grant`;
DROP TABLE IF EXISTS `t_asset_group_member`;
DROP TABLE IF EXISTS `t_asset_group`;
