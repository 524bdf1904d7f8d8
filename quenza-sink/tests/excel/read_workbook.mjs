// Prints what a second independent reader (exceljs, which unzips with JSZip and parses
// with saxes) sees in a workbook, in the form of `read_workbook.py --cells`, so that the
// tests can compare the two readers line by line:
//
//   sheet "NAME" rows=R
//     A1 s "text"          cell: coordinate, type (s, n, b), value as JSON
//
// Only the first five rows and the last row of a sheet are listed. Like openpyxl,
// exceljs leaves the _xHHHH_ escapes of cell text as they are; they are decoded here
// as Excel decodes them.
//
//   node read_workbook.mjs NODE_MODULES_DIR FILE
import { createRequire } from 'node:module';

const [modules, file] = process.argv.slice(2);
if (!modules || !file) {
  console.error('usage: node read_workbook.mjs NODE_MODULES_DIR FILE');
  process.exit(2);
}
// The package lives in the node tools directory, not beside this script.
const require = createRequire(modules.endsWith('/') ? modules : modules + '/');
const ExcelJS = require('exceljs');

const unescape = (text) => text.replace(/_x([0-9A-Fa-f]{4})_/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
const kinds = { [ExcelJS.ValueType.String]: 's', [ExcelJS.ValueType.Number]: 'n', [ExcelJS.ValueType.Boolean]: 'b' };

const wb = new ExcelJS.Workbook();
await wb.xlsx.readFile(file);
const lines = [];
for (const ws of wb.worksheets) {
  const rows = Math.max(ws.rowCount, 1);
  lines.push(`sheet ${JSON.stringify(ws.name)} rows=${rows}`);
  ws.eachRow({ includeEmpty: false }, (row, number) => {
    if (number > 5 && number !== rows) return;
    row.eachCell({ includeEmpty: false }, (cell) => {
      const kind = kinds[cell.type];
      if (kind === undefined) {
        if (cell.value !== null) lines.push(`  ${cell.address} ? ${JSON.stringify(cell.value)}`);
        return;
      }
      const value = kind === 's' ? unescape(cell.value) : cell.value;
      lines.push(`  ${cell.address} ${kind} ${JSON.stringify(value)}`);
    });
  });
}
process.stdout.write(lines.join('\n') + '\n');
