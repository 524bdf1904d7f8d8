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

// Every page of a column chunk as its header says, walked from the chunk's first
// page; statistics converted to values as the footer's are.
async function pagesOf(view, chunk, element) {
  const { parquetHeader } = await load('hyparquet/src/column.js');
  const { convertMetadata } = await load('hyparquet/src/metadata.js');
  const { DEFAULT_PARSERS } = await load('hyparquet/src/convert.js');
  const m = chunk.meta_data;
  const start = Number(m.dictionary_page_offset ?? m.data_page_offset);
  const end = start + Number(m.total_compressed_size);
  const reader = { view, offset: start };
  const pages = [];
  while (reader.offset < end) {
    const offset = reader.offset;
    const header = parquetHeader(reader);
    const page = { offset, size: reader.offset - offset + header.compressed_page_size, type: header.type };
    if (header.dictionary_page_header) {
      page.num_values = header.dictionary_page_header.num_values;
      page.encoding = header.dictionary_page_header.encoding;
    } else {
      const d = header.data_page_header;
      const s = d.statistics ?? {};
      page.num_values = d.num_values;
      page.encoding = d.encoding;
      page.statistics = d.statistics === undefined ? null : {
        null_count: plain(s.null_count),
        min: cell(convertMetadata(s.min_value, element, DEFAULT_PARSERS)),
        max: cell(convertMetadata(s.max_value, element, DEFAULT_PARSERS)),
      };
    }
    pages.push(page);
    reader.offset += header.compressed_page_size;
  }
  return pages;
}

// The chunk's column index and offset index, when it has them.
async function pageIndexOf(view, chunk, element) {
  const { readColumnIndex, readOffsetIndex } = await load('hyparquet');
  const result = { column_index: null, offset_index: null };
  if (chunk.column_index_offset !== undefined) {
    const index = readColumnIndex({ view, offset: Number(chunk.column_index_offset) }, element);
    result.column_index = {
      null_pages: index.null_pages,
      min: index.min_values.map(cell),
      max: index.max_values.map(cell),
      boundary_order: index.boundary_order,
      null_counts: (index.null_counts ?? []).map(plain),
    };
  }
  if (chunk.offset_index_offset !== undefined) {
    const index = readOffsetIndex({ view, offset: Number(chunk.offset_index_offset) });
    result.offset_index = index.page_locations.map((p) => ({
      offset: plain(p.offset),
      size: p.compressed_page_size,
      first_row: plain(p.first_row_index),
    }));
  }
  return result;
}

async function readWithHyparquet(file) {
  const { parquetMetadata, parquetReadObjects } = await load('hyparquet');
  const { compressors } = await load('hyparquet-compressors');
  const bytes = readFileSync(file);
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  const view = new DataView(buffer);
  const meta = parquetMetadata(buffer);
  const elements = Object.fromEntries(meta.schema.slice(1).map((e) => [e.name, e]));
  const schema = meta.schema.map((e) => ({
    name: e.name,
    type: e.type ?? null,
    repetition: e.repetition_type ?? null,
    converted: e.converted_type ?? null,
    logical: e.logical_type?.type ?? null,
    num_children: plain(e.num_children),
  }));
  const row_groups = [];
  for (const g of meta.row_groups) {
    const columns = [];
    for (const c of g.columns) {
      const m = c.meta_data;
      const s = m.statistics ?? {};
      const element = elements[m.path_in_schema[0]];
      columns.push({
        path: m.path_in_schema,
        type: m.type,
        codec: m.codec,
        num_values: plain(m.num_values),
        null_count: plain(s.null_count),
        min: cell(s.min_value),
        max: cell(s.max_value),
        encodings: m.encodings,
        encoding_stats: (m.encoding_stats ?? []).map((e) => ({ page_type: e.page_type, encoding: e.encoding, count: e.count })),
        file_offset: plain(c.file_offset),
        data_page_offset: plain(m.data_page_offset),
        dictionary_page_offset: plain(m.dictionary_page_offset),
        total_compressed_size: plain(m.total_compressed_size),
        pages: await pagesOf(view, c, element),
        ...(await pageIndexOf(view, c, element)),
      });
    }
    row_groups.push({ num_rows: plain(g.num_rows), columns });
  }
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
    `SELECT row_group_id, path_in_schema, compression, row_group_num_rows, encodings, stats_null_count,
            stats_min_value, stats_max_value, dictionary_page_offset, data_page_offset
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
      encodings: c.encodings,
      null_count: plain(c.stats_null_count),
      min: c.stats_min_value,
      max: c.stats_max_value,
      dictionary_page_offset: plain(c.dictionary_page_offset),
      data_page_offset: plain(c.data_page_offset),
    })),
    columns,
    read_error,
  };
}

const results = [];
for (const file of files) results.push({ hyparquet: await readWithHyparquet(file), duckdb: await readWithDuckDB(file) });
writeFileSync(output, JSON.stringify(results));
