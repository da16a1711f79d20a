-- The tables of the ledger. scripts/local-db loads this file; the program, built with it, runs the same
-- statements when the user asks it to create the tables of a new database.
-- Safe to run again: it creates only what is missing. Each statement ends with ";" at the end of a line,
-- and comments are whole lines starting with "--".

CREATE TABLE IF NOT EXISTS customers (
  id       BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  name     VARCHAR(255) NOT NULL,
  employee VARCHAR(64) NOT NULL DEFAULT 'vardo',
  KEY customers_employee_name (employee, name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS transactions (
  id          BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  customer_id BIGINT NOT NULL,
  date        VARCHAR(32) NOT NULL,
  deposit     DOUBLE NOT NULL DEFAULT 0,
  percentage  DOUBLE NOT NULL DEFAULT 0,
  commission  DOUBLE NOT NULL DEFAULT 0,
  sign        TINYINT NOT NULL DEFAULT 1,
  KEY transactions_customer (customer_id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS payments (
  id          BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  date        VARCHAR(32) NOT NULL,
  amount      DOUBLE NOT NULL DEFAULT 0,
  description TEXT NULL,
  type        VARCHAR(32) NULL,
  employee    VARCHAR(64) NOT NULL DEFAULT 'vardo',
  KEY payments_employee (employee)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
