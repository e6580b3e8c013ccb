# Writes a workbook the way another program does, for the .xls reader's
# tests: python3-xlwt stores small integers as RK (and runs of them as
# MULRK), other numbers as NUMBER, booleans as BOOLERR and dates as numbers
# with a date format, where our own test writer has only NUMBER and shared
# strings.   python3 independent_xls.py OUT.xls
import sys, datetime, xlwt
wb = xlwt.Workbook(encoding='utf-8')
ws = wb.add_sheet('订单')
head = ['收件人', '手机', '邮编', '数量', '金额', '已付', '备注', '下单日期']
for c, h in enumerate(head):
    ws.write(0, c, h)
date = xlwt.easyxf(num_format_str='YYYY-MM-DD')
rows = [
    ['张三', 13800001111, 310012, 2, 12.5, True, '含, 逗号', datetime.date(2024, 3, 5)],
    ['李四', '0571-88886666', 100020, 7, 100, False, '', datetime.date(1999, 12, 31)],
]
for r, row in enumerate(rows, 1):
    for c, v in enumerate(row):
        if isinstance(v, datetime.date):
            ws.write(r, c, v, date)
        elif v != '':
            ws.write(r, c, v)
wb.save(sys.argv[1])
