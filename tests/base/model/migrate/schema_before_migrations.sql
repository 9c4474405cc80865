-- Tables of the application database. Load into an existing, empty database:
--   mariadb <database> < deploy/schema.sql
-- Every column but `id` is nullable: rows written by hand may leave any of them out, and
-- list views show such a column as null. The server writes t_db_sql, t_token_revocation and,
-- through the management endpoints (/api/admin, role "admin"), t_account, t_role, t_db and
-- t_machine; the password columns of t_db and t_machine then hold "enc:v1:…" values
-- encrypted with server.secret-key. It also writes the audit tables t_terminal_session and
-- t_operation_log, whose columns it alone fills.

CREATE TABLE IF NOT EXISTS `t_account` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(64) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(64) NULL DEFAULT NULL,
    `username`    VARCHAR(64) NULL DEFAULT NULL,
    `password`    VARCHAR(128) NULL DEFAULT NULL,
    `status`      TINYINT NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_account_username` (`username`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Roles of the accounts; "admin" may manage machines, databases and accounts.
CREATE TABLE IF NOT EXISTS `t_role` (
    `id`         BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `name`       VARCHAR(64) NULL DEFAULT NULL,
    `account_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_role_account_id` (`account_id`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Registered databases of the database console.
CREATE TABLE IF NOT EXISTS `t_db` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(64) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(64) NULL DEFAULT NULL,
    `name`        VARCHAR(128) NULL DEFAULT NULL,
    `type`        VARCHAR(32) NULL DEFAULT NULL,
    `host`        VARCHAR(255) NULL DEFAULT NULL,
    `port`        INT NULL DEFAULT NULL,
    `network`     VARCHAR(16) NULL DEFAULT NULL,
    `username`    VARCHAR(64) NULL DEFAULT NULL,
    `password`    VARCHAR(512) NULL DEFAULT NULL,
    `database`    VARCHAR(64) NULL DEFAULT NULL,
    PRIMARY KEY (`id`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Saved SQL texts, one per user, registered database and kind.
CREATE TABLE IF NOT EXISTS `t_db_sql` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(64) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(64) NULL DEFAULT NULL,
    `db_id`       BIGINT UNSIGNED NULL DEFAULT NULL,
    `type`        BIGINT NULL DEFAULT NULL,
    `sql`         MEDIUMTEXT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_db_sql_owner` (`creator_id`, `db_id`, `type`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Managed machines reached over SSH.
CREATE TABLE IF NOT EXISTS `t_machine` (
    `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `create_time` DATETIME NULL DEFAULT NULL,
    `creator_id`  BIGINT UNSIGNED NULL DEFAULT NULL,
    `creator`     VARCHAR(64) NULL DEFAULT NULL,
    `update_time` DATETIME NULL DEFAULT NULL,
    `modifier_id` BIGINT UNSIGNED NULL DEFAULT NULL,
    `modifier`    VARCHAR(64) NULL DEFAULT NULL,
    `name`        VARCHAR(128) NULL DEFAULT NULL,
    `ip`          VARCHAR(255) NULL DEFAULT NULL,
    `username`    VARCHAR(64) NULL DEFAULT NULL,
    `password`    VARCHAR(512) NULL DEFAULT NULL,
    `port`        INT NULL DEFAULT NULL,
    PRIMARY KEY (`id`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- One row per terminal session: written when it opens, completed when it closes (end_time
-- stays NULL while it runs). `file` names its recording below server.recordings.
CREATE TABLE IF NOT EXISTS `t_terminal_session` (
    `id`             BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `account_id`     BIGINT UNSIGNED NULL DEFAULT NULL,
    `username`       VARCHAR(255) NULL DEFAULT NULL,
    `machine_id`     BIGINT UNSIGNED NULL DEFAULT NULL,
    `machine_name`   VARCHAR(128) NULL DEFAULT NULL,
    `client_address` VARCHAR(64) NULL DEFAULT NULL,
    `start_time`     DATETIME NULL DEFAULT NULL,
    `end_time`       DATETIME NULL DEFAULT NULL,
    `bytes_in`       BIGINT UNSIGNED NULL DEFAULT NULL,
    `bytes_out`      BIGINT UNSIGNED NULL DEFAULT NULL,
    `file`           VARCHAR(255) NULL DEFAULT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_terminal_session_start` (`start_time`),
    KEY `idx_terminal_session_user` (`username`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Every operation-log entry, appended by the server. `chain` is the hex SHA-256 over the
-- previous row's chain and this row's columns (build/opsconsole-audit verify checks it); the
-- server's user needs only INSERT and SELECT here (see README).
CREATE TABLE IF NOT EXISTS `t_operation_log` (
    `id`             BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `time`           DATETIME(6) NOT NULL,
    `level`          VARCHAR(16) NOT NULL,
    `uid`            BIGINT UNSIGNED NULL DEFAULT NULL,
    `uname`          VARCHAR(255) NOT NULL DEFAULT '',
    `method`         VARCHAR(32) NOT NULL DEFAULT '',
    `path`           VARCHAR(2048) NOT NULL DEFAULT '',
    `client_address` VARCHAR(64) NOT NULL DEFAULT '',
    `description`    VARCHAR(255) NOT NULL DEFAULT '',
    `duration_ms`    BIGINT NULL DEFAULT NULL,
    `param`          MEDIUMTEXT NOT NULL,
    `message`        MEDIUMTEXT NOT NULL,
    `chain`          CHAR(64) NOT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_operation_log_time` (`time`),
    KEY `idx_operation_log_uname` (`uname`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Token revocations: an account's access tokens issued at or before its latest revoked_at
-- (UTC, whole seconds) are refused. Every instance reads the table every few seconds; without
-- the table revocation is off.
CREATE TABLE IF NOT EXISTS `t_token_revocation` (
    `id`         BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    `account_id` BIGINT UNSIGNED NOT NULL,
    `revoked_at` DATETIME NOT NULL,
    PRIMARY KEY (`id`),
    KEY `idx_token_revocation_account` (`account_id`, `revoked_at`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
