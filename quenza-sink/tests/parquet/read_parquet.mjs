// Reads Parquet files with two independent readers, DuckDB and hyparquet, and
// writes what each of them saw as JSON (one entry per file, in argument order),
// for the C++ tests to compare.
//
//   node read_parquet.mjs NODE_MODULES_DIR OUTPUT_JSON FILE...
//
// Cells are encoded so that nothing is lost on the way through JSON:
// null, true/false, strings as strings, integers as {"i": "decimal"},
// doubles as {"f": "16 hex digits of the bits"} or {"f": "nan"}.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { readFileSync, writeFileSync } from 'node:fs';

const [modules, output, ...files] = process.argv.slice(2);
if (!modules || !output || files.length === 0) {
  console.error('usage: node read_parquet.mjs NODE_MODULES_DIR OUTPUT_JSON FILE...');
  process.exit(2);
}

// The packages live in the node tools directory, not beside this script.
const requireFromTools = createRequire(modules.endsWith('/') ? modules : modules + '/');
const load = (name) => import(pathToFileURL(requireFromTools.resolve(name)).href);

function cell(v) {
  if (v === null || v === undefined) return null;
  switch (typeof v) {
    case 'boolean':
    case 'string':
      return v;
    case 'bigint':
      return { i: v.toString() };
    case 'number': {
      if (Number.isNaN(v)) return { f: 'nan' };
      const view = new DataView(new ArrayBuffer(8));
      view.setFloat64(0, v);
      return { f: view.getBigUint64(0).toString(16).padStart(16, '0') };
    }
    default:
      if (v instanceof Uint8Array) return { bytes: Buffer.from(v).toString('hex') };
      return { other: String(v) };
  }
}

const plain = (v) => (typeof v === 'bigint' ? Number(v) : v ?? null);

async function readWithHyparquet(file) {
  const { parquetMetadata, parquetReadObjects } = await load('hyparquet');
  const { compressors } = await load('hyparquet-compressors');
  const bytes = readFileSync(file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const meta = parquetMetadata(buffer);
  const schema = meta.schema.map((e) => ({
    name: e.name,
    type: e.type ?? null,
    repetition: e.repetition_type ?? null,
    converted: e.converted_type ?? null,
    logical: e.logical_type?.type ?? null,
    num_children: plain(e.num_children),
  }));
  const row_groups = meta.row_groups.map((g) => ({
    num_rows: plain(g.num_rows),
    columns: g.columns.map((c) => {
      const m = c.meta_data;
      const s = m.statistics ?? {};
      return {
        path: m.path_in_schema,
        type: m.type,
        codec: m.codec,
        num_values: plain(m.num_values),
        null_count: plain(s.null_count),
        min: cell(s.min_value),
        max: cell(s.max_value),
      };
    }),
  }));
  const rows = await parquetReadObjects({ file: buffer, compressors });
  const names = schema.slice(1).map((e) => e.name);
  const columns = Object.fromEntries(names.map((n) => [n, rows.map((r) => cell(r[n]))]));
  return {
    created_by: meta.created_by ?? null,
    num_rows: plain(meta.num_rows),
    schema,
    row_groups,
    columns,
  };
}

let connection = null;
async function duckdb() {
  if (!connection) {
    const { DuckDBInstance } = await load('@duckdb/node-api');
    connection = await (await DuckDBInstance.create(':memory:')).connect();
  }
  return connection;
}

async function readWithDuckDB(file) {
  const conn = await duckdb();
  const query = async (sql) => (await conn.runAndReadAll(sql)).getRowObjects();
  const path = `'${file.replaceAll("'", "''")}'`;

  const [fileMeta] = await query(`SELECT created_by, num_rows, num_row_groups FROM parquet_file_metadata(${path})`);
  const described = await query(`DESCRIBE SELECT * FROM read_parquet(${path})`);
  const chunks = await query(
    `SELECT row_group_id, path_in_schema, compression, row_group_num_rows
       FROM parquet_metadata(${path}) ORDER BY row_group_id, column_id`);
  // DuckDB reads the metadata of every file but refuses to decompress some codecs
  // (the Hadoop-framed LZ4 codec among them): the refusal is reported, not thrown.
  let columns = null;
  let read_error = null;
  try {
    const rows = await query(
      `SELECT * EXCLUDE (file_row_number) FROM read_parquet(${path}, file_row_number = true) ORDER BY file_row_number`);
    // In DESCRIBE order: DuckDB renames columns whose names differ only in case.
    columns = described.map((d) => rows.map((r) => cell(r[d.column_name])));
  } catch (e) {
    read_error = String(e.message ?? e);
  }
  return {
    created_by: fileMeta.created_by ?? null,
    num_rows: plain(fileMeta.num_rows),
    num_row_groups: plain(fileMeta.num_row_groups),
    columns_described: described.map((d) => ({ name: d.column_name, type: d.column_type })),
    chunks: chunks.map((c) => ({
      row_group: plain(c.row_group_id),
      path: c.path_in_schema,
      codec: c.compression,
      rows: plain(c.row_group_num_rows),
    })),
    columns,
    read_error,
  };
}

const results = [];
for (const file of files) results.push({ hyparquet: await readWithHyparquet(file), duckdb: await readWithDuckDB(file) });
writeFileSync(output, JSON.stringify(results));
