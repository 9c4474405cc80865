-- Where each instance (server.instance-name) is reached by the others (server.advertise-address),
-- written by the instance at start, e.g. to fetch a recording from the instance that made it.
CREATE TABLE IF NOT EXISTS `t_instance` (
    `name` VARCHAR(255) NOT NULL,
    `advertise_address` VARCHAR(255) NOT NULL,
    `update_time` DATETIME NOT NULL,
    PRIMARY KEY (`name`)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;
-- down
DROP TABLE IF EXISTS `t_instance`;
