-- A user with 20 indicator groups, each with a two-indicator formula: the page that the
-- benchmarks measure. Apply after schema/*.sql and schema/demo_data.sql (SQLite or PostgreSQL).

INSERT INTO t_User (FUserID, FName, FAdministrator) VALUES (6, 'Benchmark User', 0);

INSERT INTO t_qy_RptGroup (FRptGroupID, FRptGroupName, Fdescription, FRptStyle, FFormular) VALUES
  (101, 'Benchmark group 1', 'Formula group 1 of 20', 4, 'ZB("Revenue") + ZB("Cost")'),
  (102, 'Benchmark group 2', 'Formula group 2 of 20', 5, 'ZB("Cost") - ZB("Cash")'),
  (103, 'Benchmark group 3', 'Formula group 3 of 20', 4, 'ZB("Cash") * ZB("Receivables")'),
  (104, 'Benchmark group 4', 'Formula group 4 of 20', 5, 'ZB("Receivables") / ZB("Payables")'),
  (105, 'Benchmark group 5', 'Formula group 5 of 20', 4, 'ZB("Payables") + ZB("Revenue")'),
  (106, 'Benchmark group 6', 'Formula group 6 of 20', 5, 'ZB("Revenue") - ZB("Cost")'),
  (107, 'Benchmark group 7', 'Formula group 7 of 20', 4, 'ZB("Cost") * ZB("Cash")'),
  (108, 'Benchmark group 8', 'Formula group 8 of 20', 5, 'ZB("Cash") / ZB("Receivables")'),
  (109, 'Benchmark group 9', 'Formula group 9 of 20', 4, 'ZB("Receivables") + ZB("Payables")'),
  (110, 'Benchmark group 10', 'Formula group 10 of 20', 5, 'ZB("Payables") - ZB("Revenue")'),
  (111, 'Benchmark group 11', 'Formula group 11 of 20', 4, 'ZB("Revenue") * ZB("Cost")'),
  (112, 'Benchmark group 12', 'Formula group 12 of 20', 5, 'ZB("Cost") / ZB("Cash")'),
  (113, 'Benchmark group 13', 'Formula group 13 of 20', 4, 'ZB("Cash") + ZB("Receivables")'),
  (114, 'Benchmark group 14', 'Formula group 14 of 20', 5, 'ZB("Receivables") - ZB("Payables")'),
  (115, 'Benchmark group 15', 'Formula group 15 of 20', 4, 'ZB("Payables") * ZB("Revenue")'),
  (116, 'Benchmark group 16', 'Formula group 16 of 20', 5, 'ZB("Revenue") / ZB("Cost")'),
  (117, 'Benchmark group 17', 'Formula group 17 of 20', 4, 'ZB("Cost") + ZB("Cash")'),
  (118, 'Benchmark group 18', 'Formula group 18 of 20', 5, 'ZB("Cash") - ZB("Receivables")'),
  (119, 'Benchmark group 19', 'Formula group 19 of 20', 4, 'ZB("Receivables") * ZB("Payables")'),
  (120, 'Benchmark group 20', 'Formula group 20 of 20', 5, 'ZB("Payables") / ZB("Revenue")');

INSERT INTO t_qy_UserRptGroup (FRptGroupID, FUserID) VALUES
  (101, 6), (102, 6), (103, 6), (104, 6), (105, 6), (106, 6), (107, 6), (108, 6), (109, 6), (110, 6), (111, 6), (112, 6), (113, 6), (114, 6), (115, 6), (116, 6), (117, 6), (118, 6), (119, 6), (120, 6);
