-- The tables of the ledger. The program never creates tables; scripts/local-db loads this file.
-- Safe to run again: it creates only what is missing.
-- The indexes below are also what the program adds at start to a database that lacks them (by their
-- columns, whatever their names): each serves the statements named beside it.

CREATE TABLE IF NOT EXISTS customers (
  id       BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name     VARCHAR(255) NOT NULL,
  employee VARCHAR(64) NOT NULL DEFAULT 'vardo',
  -- the customers of a workspace for the totals, and the name check
  KEY customers_employee_name (employee, name),
  -- the customers of a workspace in the order of their ids: the deposits report sums them one after
  -- the other, without a temporary table of its groups
  KEY customers_employee_id (employee, id, name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS transactions (
  id          BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  customer_id BIGINT NOT NULL,
  date        VARCHAR(32) NOT NULL,
  deposit     DOUBLE NOT NULL DEFAULT 0,
  percentage  DOUBLE NOT NULL DEFAULT 0,
  commission  DOUBLE NOT NULL DEFAULT 0,
  sign        TINYINT NOT NULL DEFAULT 1,
  -- the transactions of a customer newest first, and the sums of the totals and the deposits report read
  -- from the index alone, without a visit to the rows
  KEY transactions_customer_sums (customer_id, id, sign, deposit, commission)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS payments (
  id          BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  date        VARCHAR(32) NOT NULL,
  amount      DOUBLE NOT NULL DEFAULT 0,
  description TEXT NULL,
  type        VARCHAR(32) NULL,
  employee    VARCHAR(64) NOT NULL DEFAULT 'vardo',
  -- the payments of a workspace, newest first
  KEY payments_employee (employee),
  -- the payment totals by type, read from the index alone
  KEY payments_sums (employee, type, amount)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
