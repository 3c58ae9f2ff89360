-- Demo data of a small trading company's accounting database. Portable INSERTs: they run on
-- SQLite and PostgreSQL alike, into a freshly created schema (t_ItemDetail's ids start at 1).

INSERT INTO t_User (FUserID, FName, FAdministrator) VALUES
  (1, 'Administrator', 1),
  (2, '张伟', 0),
  (3, '李娜', 0),
  (4, 'Alice Chen', 0),
  (5, 'Bob Wang', 0);

-- Object type 137, object 1: the indicator report; bit 8192 lets a user read it.
INSERT INTO t_UserAccess (FUserID, FObjectType, FObjectID, FAccessMask) VALUES
  (1, 137, 1, 8192),
  (2, 137, 1, 8192),
  (3, 137, 1, 8193),
  (4, 137, 1, 1);

INSERT INTO t_qy_ZB (FZBID, FZBName, FZBValue, FZBDescription, FAcctNum1, FAcctNum2) VALUES
  (1, '营业收入', 1250000.00, '主营业务收入本期发生额', '6001', '6051'),
  (2, '营业成本', 830000.00, '主营业务成本本期发生额', '6401', '6402'),
  (3, '管理费用', 96000.00, '管理费用本期发生额', '6602', '6602'),
  (4, 'Revenue', 1250000.00, 'Operating revenue for the period', '6001', '6051'),
  (5, 'Cost', 830000.00, 'Cost of sales for the period', '6401', '6402'),
  (6, 'Cash', 420000.00, 'Cash and bank deposits at period end', '1001', '1002'),
  (7, 'Receivables', 185000.00, 'Accounts receivable at period end', '1122', '1122'),
  (8, 'Payables', 143500.00, 'Accounts payable at period end', '2202', '2202'),
  (9, '', 0, 'An indicator without a name is never shown', '1001', '1001'),
  (10, 'Suspense', 500.00, 'Parked on the placeholder account, never shown', '科目1', '1001');

INSERT INTO t_qy_RptGroup (FRptGroupID, FRptGroupName, Fdescription, FRptStyle, FFormular) VALUES
  (1, '毛利', '营业收入减营业成本', 4, 'ZB("营业收入") - ZB("营业成本")'),
  (2, 'Gross profit', 'Revenue less cost of sales', 4, 'ZB("Revenue") - ZB("Cost")'),
  (3, 'Gross margin %', 'Gross profit over revenue', 4,
   '(ZB("Revenue") - ZB("Cost")) / ZB("Revenue") * 100'),
  (4, 'Working capital', 'Cash plus receivables less payables', 5,
   'ZB("Cash") + ZB("Receivables") - ZB("Payables")'),
  (5, '费用率', '管理费用占营业收入的百分比', 5, 'ZB("管理费用") / ZB("营业收入") * 100'),
  (6, 'Balance sheet', 'A standard report, not an indicator', 1, NULL),
  (7, 'Cash flow statement', 'A standard report, not an indicator', 2, ''),
  (8, 'Quick ratio', NULL, 4, '(ZB("Cash") + ZB("Receivables")) / ZB("Payables")');

INSERT INTO t_qy_UserRptGroup (FRptGroupID, FUserID) VALUES
  (1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (6, 1),
  (1, 2), (5, 2), (7, 2),
  (2, 3), (3, 3), (8, 3), (2, 3),
  (4, 4);

INSERT INTO t_SupportedProc (FProcName) VALUES
  ('sp_PeriodFromDate'),
  ('GetICMaxNum');

-- Data type codes are ADO's type numbers.
INSERT INTO t_DataTypeInfo
  (FDataType, FTypeName, FMaxPrecision, FMinScale, FMaxScale, FActualType, FBindType, FActualSize)
VALUES
  (3, 'int', NULL, NULL, NULL, 3, 3, 4),
  (5, 'float', NULL, NULL, NULL, 5, 5, 8),
  (6, 'money', NULL, NULL, NULL, 6, 6, 8),
  (11, 'bit', NULL, NULL, NULL, 11, 11, 1),
  (14, 'decimal', 28, 0, 28, 14, 14, NULL),
  (131, 'numeric', 38, 0, 38, 131, 14, NULL),
  (129, 'char', 255, NULL, NULL, 129, 8, NULL),
  (200, 'varchar', 255, NULL, NULL, 200, 8, NULL),
  (202, 'nvarchar', 4000, NULL, NULL, 202, 8, NULL),
  (135, 'datetime', NULL, NULL, NULL, 135, 7, 8);

INSERT INTO t_ItemClass (FItemClassID, FNumber, FName) VALUES
  (1, '01', '部门 Department'),
  (2, '02', '职员 Employee'),
  (3, '03', '客户 Customer'),
  (8, '08', '供应商 Supplier');

INSERT INTO t_Item (FItemID, FItemClassID, FNumber, FName) VALUES
  (10, 1, '01', 'North'),
  (11, 1, '02', 'South'),
  (20, 2, 'E01', '王芳'),
  (30, 3, 'A7', 'Retail'),
  (31, 3, 'A8', '华联超市'),
  (7, 8, 'S01', '华东供应商');

INSERT INTO t_ItemDetail (FDetailCount, F1, F3) VALUES (2, 10, 30);
INSERT INTO t_ItemDetail (FDetailCount, F1, F8) VALUES (2, 11, 7);
INSERT INTO t_ItemDetailV (FDetailID, FItemClassID, FItemID) VALUES
  (1, 1, 10), (1, 3, 30),
  (2, 1, 11), (2, 8, 7);

INSERT INTO t_AcctGroup (FGroupID, FName) VALUES
  (1, '资产 Assets'),
  (2, '负债 Liabilities'),
  (3, '权益 Equity'),
  (5, '成本 Cost'),
  (6, '损益 Profit and loss');

INSERT INTO t_Account (FAccountID, FNumber, FName, FGroupID, FDetail) VALUES
  (1001, '1001', '库存现金 Cash on hand', 1, 0),
  (1002, '1002', '银行存款 Bank deposits', 1, 1),
  (1122, '1122', '应收账款 Receivables', 1, 1),
  (2202, '2202', '应付账款 Payables', 2, 1),
  (6001, '6001', '主营业务收入 Revenue', 6, 0),
  (6401, '6401', '主营业务成本 Cost of sales', 6, 0),
  (6602, '6602', '管理费用 Administrative expenses', 6, 1);
