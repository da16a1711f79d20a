-- The tables of the ledger. scripts/local-db loads this file; the program, built with it, runs the same
-- statements when the user asks it to create the tables of a new database, and at start creates from it
-- the history table and its triggers, and the indexes below that a database lacks (by their columns,
-- whatever their names). Safe to run again: it creates only what is missing. Each statement ends with
-- ";" at the end of a line and holds no other one; comments are whole lines starting with "--".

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

-- Every change of the three tables above, kept by the triggers below: the order of changes (id), the
-- server's time, the workspace, the row before and after as JSON (NULL before an add and after a
-- delete), and the computer: the program sets @tarnovel_station on each connection it opens; any other
-- client is recorded by its user@host. customer_id is the customer the entry belongs to (the row
-- itself, or a transaction's customer), for the per-customer list.
-- A transaction's workspace is its customer's. Its triggers leave employee NULL rather than read the
-- customer (which would have every write of a transaction open and lock a second table); the program
-- fills it in from the customer before it reads the history, and the customer's own triggers below
-- fill it in first when the customer moves to another workspace or is deleted, so that an entry always
-- gets the workspace its customer had when it was made. A customer that does not exist gives ''.
CREATE TABLE IF NOT EXISTS history (
  id          BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  at          TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  employee    VARCHAR(64) NULL,
  table_name  VARCHAR(16) NOT NULL,
  row_id      BIGINT NOT NULL,
  customer_id BIGINT NULL,
  action      VARCHAR(8) NOT NULL,
  `before`    JSON NULL,
  `after`     JSON NULL,
  station     VARCHAR(255) NOT NULL,
  KEY history_employee (employee, id),
  KEY history_customer (employee, customer_id, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The triggers that fill it. The program creates them at start (a dump never carries them). Every
-- update is recorded, one that left the row as it was too: skipping it would cost each write an IF
-- (a compound body) or an INSERT ... SELECT; the program does not list such entries. The JSON is
-- written with CONCAT, byte for byte what JSON_OBJECT makes of the same row and in less time.

CREATE TRIGGER IF NOT EXISTS history_customers_add AFTER INSERT ON customers FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NEW.employee, 'customers', NEW.id, NEW.id, 'add', NULL, CONCAT('{"id": ', NEW.id, ', "name": ', JSON_QUOTE(NEW.name), ', "employee": ', JSON_QUOTE(NEW.employee), '}'), COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_customers_change AFTER UPDATE ON customers FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NEW.employee, 'customers', NEW.id, NEW.id, 'change', CONCAT('{"id": ', OLD.id, ', "name": ', JSON_QUOTE(OLD.name), ', "employee": ', JSON_QUOTE(OLD.employee), '}'), CONCAT('{"id": ', NEW.id, ', "name": ', JSON_QUOTE(NEW.name), ', "employee": ', JSON_QUOTE(NEW.employee), '}'), COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_customers_delete AFTER DELETE ON customers FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (OLD.employee, 'customers', OLD.id, OLD.id, 'delete', CONCAT('{"id": ', OLD.id, ', "name": ', JSON_QUOTE(OLD.name), ', "employee": ', JSON_QUOTE(OLD.employee), '}'), NULL, COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_transactions_add AFTER INSERT ON transactions FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NULL, 'transactions', NEW.id, NEW.customer_id, 'add', NULL, CONCAT('{"id": ', NEW.id, ', "customer_id": ', NEW.customer_id, ', "date": ', JSON_QUOTE(NEW.date), ', "deposit": ', NEW.deposit, ', "percentage": ', NEW.percentage, ', "commission": ', NEW.commission, ', "sign": ', NEW.sign, '}'), COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_transactions_change AFTER UPDATE ON transactions FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NULL, 'transactions', NEW.id, NEW.customer_id, 'change', CONCAT('{"id": ', OLD.id, ', "customer_id": ', OLD.customer_id, ', "date": ', JSON_QUOTE(OLD.date), ', "deposit": ', OLD.deposit, ', "percentage": ', OLD.percentage, ', "commission": ', OLD.commission, ', "sign": ', OLD.sign, '}'), CONCAT('{"id": ', NEW.id, ', "customer_id": ', NEW.customer_id, ', "date": ', JSON_QUOTE(NEW.date), ', "deposit": ', NEW.deposit, ', "percentage": ', NEW.percentage, ', "commission": ', NEW.commission, ', "sign": ', NEW.sign, '}'), COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_transactions_delete AFTER DELETE ON transactions FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NULL, 'transactions', OLD.id, OLD.customer_id, 'delete', CONCAT('{"id": ', OLD.id, ', "customer_id": ', OLD.customer_id, ', "date": ', JSON_QUOTE(OLD.date), ', "deposit": ', OLD.deposit, ', "percentage": ', OLD.percentage, ', "commission": ', OLD.commission, ', "sign": ', OLD.sign, '}'), NULL, COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_payments_add AFTER INSERT ON payments FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NEW.employee, 'payments', NEW.id, NULL, 'add', NULL, CONCAT('{"id": ', NEW.id, ', "date": ', JSON_QUOTE(NEW.date), ', "amount": ', NEW.amount, ', "description": ', COALESCE(JSON_QUOTE(NEW.description), 'null'), ', "type": ', COALESCE(JSON_QUOTE(NEW.type), 'null'), ', "employee": ', JSON_QUOTE(NEW.employee), '}'), COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_payments_change AFTER UPDATE ON payments FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (NEW.employee, 'payments', NEW.id, NULL, 'change', CONCAT('{"id": ', OLD.id, ', "date": ', JSON_QUOTE(OLD.date), ', "amount": ', OLD.amount, ', "description": ', COALESCE(JSON_QUOTE(OLD.description), 'null'), ', "type": ', COALESCE(JSON_QUOTE(OLD.type), 'null'), ', "employee": ', JSON_QUOTE(OLD.employee), '}'), CONCAT('{"id": ', NEW.id, ', "date": ', JSON_QUOTE(NEW.date), ', "amount": ', NEW.amount, ', "description": ', COALESCE(JSON_QUOTE(NEW.description), 'null'), ', "type": ', COALESCE(JSON_QUOTE(NEW.type), 'null'), ', "employee": ', JSON_QUOTE(NEW.employee), '}'), COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_payments_delete AFTER DELETE ON payments FOR EACH ROW
  INSERT INTO history (employee, table_name, row_id, customer_id, action, `before`, `after`, station)
  VALUES (OLD.employee, 'payments', OLD.id, NULL, 'delete', CONCAT('{"id": ', OLD.id, ', "date": ', JSON_QUOTE(OLD.date), ', "amount": ', OLD.amount, ', "description": ', COALESCE(JSON_QUOTE(OLD.description), 'null'), ', "type": ', COALESCE(JSON_QUOTE(OLD.type), 'null'), ', "employee": ', JSON_QUOTE(OLD.employee), '}'), NULL, COALESCE(@tarnovel_station, USER()));

CREATE TRIGGER IF NOT EXISTS history_customers_moved AFTER UPDATE ON customers FOR EACH ROW
  UPDATE history SET employee = OLD.employee WHERE employee IS NULL AND customer_id = OLD.id AND NOT (OLD.id <=> NEW.id AND OLD.employee <=> NEW.employee);

CREATE TRIGGER IF NOT EXISTS history_customers_gone AFTER DELETE ON customers FOR EACH ROW
  UPDATE history SET employee = OLD.employee WHERE employee IS NULL AND customer_id = OLD.id;
