"""Reads the user documentation (README.md and docs/*.md) for what its tests check.

A fenced block's info string says what it is:

  json job / sh job        a run request (sh: curl command lines, with "# -> ANSWER" lines)
  json job cancel          a run request whose run is cancelled at the first `progress` event
                           of an entity that is not at its last row
  json column              one column, run as the only column of an entity
  ... wrong                an example that shows a mistake: its keys must not pass the key check
  text writes              what the example before it writes (file, sheet or collection lines,
                           "NAME: N rows" or "NAME: fewer than N rows", then one line per column:
                           "NAME: STATEMENT")
  text run-error           the error text that the run of the example before it ends with
  json status              the status record of the job example before it (after its writes or
                           run-error block)
  text stream              the last event of that job's progress stream
  json event               progress-event samples (checked by quenza-api's unit tests)
  http request / response  a request and the server's answer
  js page                  the desktop shell's page-side API (run in the real window by the shell's
                           end-to-end tests)

Tables whose first heading is "X key" list the keys of record X with their presence."""

import json
import os
import re
from collections import Counter
from dataclasses import dataclass, field

SOURCE_DIR = os.environ.get("QUENZA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DOC_FILES = ["README.md"] + sorted(
    os.path.join("docs", name) for name in os.listdir(os.path.join(SOURCE_DIR, "docs")) if name.endswith(".md"))

KNOWN_KINDS = {"job", "column", "writes", "run-error", "status", "stream", "event", "request", "response", "page"}


@dataclass
class Block:
    path: str  # relative to the source folder
    line: int  # of the opening fence, 1-based
    words: list
    text: str

    @property
    def kind(self):
        return self.words[1] if len(self.words) > 1 else None

    @property
    def wrong(self):
        return "wrong" in self.words[2:]

    @property
    def where(self):
        return f"{self.path}:{self.line}"


def read(path):
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as f:
        return f.read()


def blocks(path):
    """Every fenced block of one document, in order."""
    out = []
    lines = read(path).split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("```"):
            words = lines[i][3:].split()
            start = i
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            out.append(Block(path, start + 1, words, "\n".join(body)))
        i += 1
    return out


def all_blocks():
    return [b for path in DOC_FILES for b in blocks(path)]


# ---- key tables ---------------------------------------------------------------------------

@dataclass
class KeyTable:
    keys: dict = field(default_factory=dict)  # key -> the row's cells after the key


def table_rows(text):
    """The tables of a document: lists of rows, each a list of cell texts (separator rows left out)."""
    tables, current = [], []
    for line in text.split("\n"):
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                current.append(cells)
        elif current:
            tables.append(current)
            current = []
    if current:
        tables.append(current)
    return tables


def ticked(cell):
    """The `quoted` words of a cell, in order."""
    return re.findall(r"`([^`]*)`", cell)


def key_tables():
    """Record name ("job", "column", ...) -> KeyTable, from every document."""
    out = {}
    for path in DOC_FILES:
        for table in table_rows(read(path)):
            head = table[0][0]
            m = re.fullmatch(r"(\w+) key", head)
            if not m:
                continue
            record = out.setdefault(m.group(1), KeyTable())
            for row in table[1:]:
                for key in ticked(row[0]):
                    record.keys[key] = dict(zip(table[0][1:], row[1:]))
    return out


def table_after(path, heading_cells):
    """The first table of a document whose heading row starts with these cells."""
    for table in table_rows(read(path)):
        if table[0][:len(heading_cells)] == heading_cells:
            return table
    raise AssertionError(f"{path} has no table headed {heading_cells}")


def rule_type_keys():
    """Rule type -> the config keys it reads (docs/jobs.md)."""
    out = {}
    for row in table_after("docs/jobs.md", ["rule type", "config keys read"])[1:]:
        out[ticked(row[0])[0]] = set(ticked(row[1]))
    return out


def sink_kind_options():
    """sinkType -> the keys it reads besides sinkType (docs/sinks.md)."""
    out = {}
    for row in table_after("docs/sinks.md", ["`sinkType`", "what it writes", "options"])[1:]:
        for kind in ticked(row[0]):
            out[kind] = set(ticked(row[2]))
    return out


def faker_names():
    """Every faker method name of docs/jobs.md's table, as written (with example arguments)."""
    names = []
    for row in table_after("docs/jobs.md", ["method", "names", "value"])[1:]:
        names.extend(ticked(row[1]))
    return names


def faker_name_key(text):
    """What the server matches a faker method text by: lower case, and for a method with
    arguments the name before the parenthesis followed by "()"."""
    open_at = text.find("(")
    if open_at < 0:
        return text.lower()
    return text[:open_at].lower() + "()"


# ---- the key check ------------------------------------------------------------------------

def is_required(cells):
    return cells.get("presence", "").startswith("required")


def words_of(cells):
    """The words a key's value may take, when its type cell says "one of ..."."""
    for cell in cells.values():
        if cell.startswith("one of"):
            return set(ticked(cell))
    return None


def check_keys(request, tables=None):
    """Problems of a run request against the documented keys: unknown keys, missing required
    keys, words that are not listed, rule parameters that the rule's type does not read,
    sink options of another kind, faker methods the documentation does not name."""
    tables = tables or key_tables()
    rule_keys = rule_type_keys()
    sink_options = sink_kind_options()
    fakers = {faker_name_key(n) for n in faker_names()}
    problems = []

    def record(name, value, where):
        if not isinstance(value, dict):
            problems.append(f"{where}: not an object")
            return {}
        known = tables[name].keys
        for key in value:
            if key not in known:
                problems.append(f"{where}: unknown key `{key}`")
        for key, cells in known.items():
            if is_required(cells) and key not in value:
                problems.append(f"{where}: missing required key `{key}`")
            words = words_of(cells)
            if words and key in value and value[key] not in words:
                problems.append(f"{where}.{key}: `{value[key]}` is not one of the listed words")
        return value

    body = record("request", request, "request")
    job = record("job", body.get("job", {}), "job")
    for i, volume in enumerate(job.get("volumes", [])):
        record("volume", volume, f"job.volumes[{i}]")
    sink = record("sink", job.get("sink", {}), "job.sink")
    kind = sink.get("sinkType")
    for key in sink:
        if key != "sinkType" and kind in sink_options and key not in sink_options[kind]:
            problems.append(f"job.sink: `{key}` is not read by a `{kind}` sink")
    for key, cells in tables["sink"].keys.items():
        if f"`{kind}` (required there)" in " ".join(cells.values()) and key not in sink:
            problems.append(f"job.sink: a `{kind}` sink requires `{key}`")
    for e, entity in enumerate(job.get("entities", [])):
        entity = record("entity", entity, f"job.entities[{e}]")
        for c, column in enumerate(entity.get("columns", [])):
            where = f"job.entities[{e}].columns[{c}]"
            column = record("column", column, where)
            if "generationRule" not in column:
                problems.append(f"{where}: no generationRule (the default faker rule has no method)")
                continue
            rule = record("rule", column["generationRule"], where + ".generationRule")
            config = record("config", rule.get("config", {}), where + ".generationRule.config")
            rule_type = rule.get("type")
            reads = rule_keys.get(rule_type, set())
            for key in config:
                if key in tables["config"].keys and key not in reads:
                    problems.append(f"{where}: a `{rule_type}` rule does not read `{key}`")
            for key, cells in tables["config"].keys.items():
                if f"`{rule_type}` (required)" in cells.get("read by", "") and key not in config:
                    problems.append(f"{where}: a `{rule_type}` rule requires `{key}`")
            method = config.get("fakerMethod")
            if method is not None and faker_name_key(method) not in fakers:
                problems.append(f"{where}: faker method `{method}` is not documented")
    return problems


# ---- what an example writes ---------------------------------------------------------------

@dataclass
class Target:
    kind: str           # "file" or "collection"
    name: str           # file name (YYYYMMDD_HHMMSS for a timestamp) or DB.COLLECTION
    sheet: str
    rows: int
    columns: list
    fewer: bool = False  # "fewer than N rows": any count below N


@dataclass
class Statement:
    column: str
    text: str


@dataclass
class Writes:
    targets: list
    statements: list


TARGET = re.compile(r"(file|collection) ([^,:]+)(?:, sheet (\S+))?: (fewer than )?(\d+) rows, columns (.+)")


def parse_writes(text):
    targets, statements = [], []
    for line in text.split("\n"):
        if not line.strip():
            continue
        m = TARGET.fullmatch(line)
        if m:
            targets.append(Target(m.group(1), m.group(2), m.group(3), int(m.group(5)),
                                  [c.strip() for c in m.group(6).split(",")], fewer=bool(m.group(4))))
            continue
        name, sep, statement = line.partition(": ")
        assert sep, f"not a writes line: {line!r}"
        statements.append(Statement(name, statement))
    return Writes(targets, statements)


def literals(text):
    """A comma-separated list of JSON literals ("a", 5, true)."""
    return json.loads("[" + text + "]")


def check_statement(statement, values):
    """Checks the values of one column (JSON values, or texts for CSV cells, which `typed`
    turns into what the statement speaks of) against one statement; an error text or None."""
    s = statement.text

    def fail(why):
        return f"{statement.column}: {s}: {why}"

    if s == "always null":
        bad = [v for v in values if v is not None]
        return fail(f"{bad[:3]} are not null") if bad else None
    if any(v is None for v in values):
        return fail(f"{sum(v is None for v in values)} of {len(values)} values are null")
    if s.startswith("always "):
        want = json.loads(s[len("always "):])
        bad = [v for v in values if v != want]
        return fail(f"{bad[:3]} differ") if bad else None
    if s.startswith("one of "):
        allowed = literals(s[len("one of "):])
        bad = [v for v in values if v not in allowed]
        return fail(f"{bad[:3]} not listed") if bad else None
    m = re.fullmatch(r"whole numbers from (\S+) to (\S+)", s)
    if m:
        lo, hi = float(m.group(1)), float(m.group(2))
        bad = [v for v in values if isinstance(v, bool) or not isinstance(v, int) or not lo <= v <= hi]
        return fail(f"{bad[:3]} outside") if bad else None
    m = re.fullmatch(r"numbers from (\S+) to (\S+) with at most 2 decimals", s)
    if m:
        lo, hi = float(m.group(1)), float(m.group(2))
        bad = [v for v in values
               if isinstance(v, bool) or not isinstance(v, (int, float)) or not lo <= v <= hi or round(v, 2) != v]
        return fail(f"{bad[:3]} outside") if bad else None
    if s == "text":
        bad = [v for v in values if not isinstance(v, str) or not v]
        return fail(f"{bad[:3]} are not texts") if bad else None
    m = re.fullmatch(r'text containing (".*")', s)
    if m:
        part = json.loads(m.group(1))
        bad = [v for v in values if not isinstance(v, str) or part not in v]
        return fail(f"{bad[:3]}") if bad else None
    if s == "true or false":
        bad = [v for v in values if not isinstance(v, bool)]
        return fail(f"{bad[:3]} are not booleans") if bad else None
    if s == "a UUID":
        uuid = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
        bad = [v for v in values if not isinstance(v, str) or not uuid.fullmatch(v)]
        return fail(f"{bad[:3]}") if bad else None
    if s.startswith("matches "):
        pattern = re.compile(s[len("matches "):])
        bad = [v for v in values if not isinstance(v, str) or not pattern.fullmatch(v)]
        return fail(f"{bad[:3]}") if bad else None
    m = ORDERED.fullmatch(s)
    if m:
        return ordered_problem(statement, values, literals(m.group(1)), bool(m.group(2)), bool(m.group(3)))
    raise AssertionError(f"a statement the tests do not know: {statement.column}: {s}")


# Rows reach the sink in batches of this many rows; a batch keeps its rows in order.
ROWS_PER_BATCH = 1000
BATCHES_IN_ANY_ORDER = " in batches of 1000 rows, the batches in any order"
# "1, 2, 3, …", "\"a\", \"b\", \"a\", … by row number", either of them followed by BATCHES_IN_ANY_ORDER.
ORDERED = re.compile(r"(.+), …( by row number)?(" + re.escape(BATCHES_IN_ANY_ORDER) + ")?")


def wrap64(n):
    """n as a signed 64-bit number: the server's whole numbers wrap around."""
    return (n + 2**63) % 2**64 - 2**63


def ordered_values(listed, cyclic, count):
    """The values a column of `count` rows holds in row order: the listed values in turn (cyclic),
    or the progression that the listed values start (whole numbers, or texts around a number)."""
    if cyclic:
        period = listed.index(listed[0], 1) if listed.count(listed[0]) > 1 else len(listed)
        return [listed[i % period] for i in range(count)]
    if all(isinstance(v, int) and not isinstance(v, bool) for v in listed):
        step = wrap64(listed[1] - listed[0])
        return [wrap64(listed[0] + step * i) for i in range(count)]
    prefix, suffix, numbers = split_numbered(listed)
    step = wrap64(numbers[1] - numbers[0])
    return [f"{prefix}{wrap64(numbers[0] + step * i)}{suffix}" for i in range(count)]


def ordered_problem(statement, values, listed, cyclic, batches_in_any_order):
    """Checks a column against "A, B, C, …": row n holds the n-th value of the listed start, and
    the listing itself is that start. Without BATCHES_IN_ANY_ORDER the column is in exactly that
    order, which a column of more than one batch does not promise; with it, the column is made of
    the batches of 1000 rows of that order, each whole and in order, the batches in any order."""
    def fail(why):
        return f"{statement.column}: {statement.text}: {why}"

    expected = ordered_values(listed, cyclic, max(len(values), len(listed)))
    if expected[:len(listed)] != listed:
        return fail(f"the listing is not the start of its own sequence: {expected[:len(listed)]}")
    # Compared with their types: true is no 1, and 1.0 no 1.
    values = [(type(v), v) for v in values]
    expected = [(type(v), v) for v in expected[:len(values)]]
    if not batches_in_any_order:
        if len(values) > ROWS_PER_BATCH:
            return fail(f"{len(values)} rows are several batches, whose order a file does not keep: "
                        f"say \"…{BATCHES_IN_ANY_ORDER}\"")
        return fail(f"{[v for _, v in values[:6]]}… not in this order") if values != expected else None
    batches = [expected[i:i + ROWS_PER_BATCH] for i in range(0, len(expected), ROWS_PER_BATCH)]
    if len(values) != len(expected) or not arrange(values, batches):
        return fail(f"{[v for _, v in values[:4]]}… is not made of the batches starting {[b[0][1] for b in batches]}, "
                    "each whole and in order")
    return None


def arrange(values, batches):
    """Whether `values` is the concatenation of all `batches`, each once, in some order. Batches
    alike are one kind with a count, so their orders are never tried one by one, and the search
    keeps its own stack: a column of many batches neither takes factorial time nor recurses deep."""
    left = Counter(tuple(batch) for batch in batches)
    by_first = {}
    for kind in left:
        by_first.setdefault(kind[0], []).append(kind)

    def fitting(at):
        if at == len(values):
            return []
        return [kind for kind in by_first.get(values[at], ())
                if left[kind] and tuple(values[at:at + len(kind)]) == kind]

    if not values:
        return not batches
    at = 0
    chosen = []
    options = [fitting(0)]  # options[i]: the kinds not yet tried at the position of chosen[i]
    while options:
        if not options[-1]:
            options.pop()
            if chosen:
                kind = chosen.pop()
                left[kind] += 1
                at -= len(kind)
            continue
        kind = options[-1].pop()
        left[kind] -= 1
        chosen.append(kind)
        at += len(kind)
        if at == len(values) and not +left:
            return True
        options.append(fitting(at))
    return False


def split_numbered(texts):
    """The common prefix and suffix of texts such as "INV-100", "INV-110", and their numbers."""
    m = [re.fullmatch(r"(\D*)(-?\d+)(\D*)", t) for t in texts]
    assert all(m) and len({(x.group(1), x.group(3)) for x in m}) == 1, texts
    return m[0].group(1), m[0].group(3), [int(x.group(2)) for x in m]


def typed(statement, cell):
    """A CSV cell as the value that a statement speaks of: numbers for numeric statements,
    the JSON literal for literal ones, text otherwise; an empty cell is null."""
    if cell == "":
        return None
    s = statement.text
    if re.match(r"(whole numbers|numbers) from", s) or re.match(r"-?\d+, .*…", s):
        try:
            return int(cell)
        except ValueError:
            return float(cell)
    if s == "true or false":
        return {"true": True, "false": False}.get(cell, cell)
    if s.startswith("always ") or s.startswith("one of "):
        listed = literals(s.split(" ", 1)[1] if s.startswith("always ") else s[len("one of "):])
        for value in listed:
            if cell == (value if isinstance(value, str) else json.dumps(value)):
                return value
    return cell


# ---- placeholders -------------------------------------------------------------------------

PLACEHOLDER = re.compile(r"<([^<>]+)>")


def text_pattern(expected):
    """A regular expression for a text in which <NAME> stands for any non-empty text;
    each placeholder is a named group (its first word)."""
    parts, seen, pos = [], set(), 0
    for m in PLACEHOLDER.finditer(expected):
        parts.append(re.escape(expected[pos:m.start()]))
        name = re.sub(r"\W", "_", m.group(1).split()[0])
        parts.append(f"(?P<{name}>.+?)" if name not in seen else ".+?")
        seen.add(name)
        pos = m.end()
    parts.append(re.escape(expected[pos:]))
    return re.compile("".join(parts), re.S)


RFC3339 = re.compile(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?\+00:00")
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def json_sample(text):
    """A JSON sample with placeholders: its placeholders become marker strings."""
    marker = lambda m: json.dumps("\0" + m.group(1))  # noqa: E731
    return json.loads(PLACEHOLDER.sub(marker, re.sub(r'"<([^<>"]+)>"', marker, text)))


def sample_problems(sample, actual, where="$"):
    """Differences between a parsed JSON sample and a real JSON value: the same keys in the same
    order (a placeholder "..., or absent" may be missing), equal literals, placeholders of the
    right kind: <number…>, <time>, <run>, anything else any value."""
    if isinstance(sample, str) and sample.startswith("\0"):
        what = sample[1:]
        if what.startswith("number"):
            ok = isinstance(actual, (int, float)) and not isinstance(actual, bool)
        elif what == "time":
            ok = isinstance(actual, str) and RFC3339.fullmatch(actual)
        elif what == "run":
            ok = isinstance(actual, str) and UUID.fullmatch(actual)
        else:
            ok = True
        return [] if ok else [f"{where}: {actual!r} is not <{what}>"]
    if isinstance(sample, dict):
        if not isinstance(actual, dict):
            return [f"{where}: {actual!r} is not an object"]
        wanted = [k for k, v in sample.items()
                  if k in actual or not (isinstance(v, str) and v.endswith("or absent"))]
        if list(actual) != wanted:
            return [f"{where}: keys {list(actual)} differ from {wanted}"]
        return [p for k in wanted for p in sample_problems(sample[k], actual[k], f"{where}.{k}")]
    if isinstance(sample, list):
        if not isinstance(actual, list) or len(actual) != len(sample):
            return [f"{where}: {actual!r} differs in length"]
        return [p for i, (s, a) in enumerate(zip(sample, actual)) for p in sample_problems(s, a, f"{where}[{i}]")]
    if sample != actual or type(sample) is not type(actual):
        return [f"{where}: {actual!r} is not {sample!r}"]
    return []


# ---- requests and answers -----------------------------------------------------------------

@dataclass
class Exchange:
    where: str
    method: str
    path: str
    headers: dict
    body: str
    status: int
    answer_headers: dict
    answer_body: str


def head_and_body(text):
    head, _, body = text.partition("\n\n")
    lines = head.split("\n")
    headers = dict(line.split(": ", 1) for line in lines[1:] if line)
    return lines[0], headers, body


def exchanges():
    out = []
    for path in DOC_FILES:
        found = blocks(path)
        for request, response in zip(found, found[1:]):
            if request.kind != "request":
                continue
            assert response.kind == "response", f"{request.where}: a request block needs a response block after it"
            start, headers, body = head_and_body(request.text)
            method, target = start.split(" ", 1)
            status_line, answer_headers, answer_body = head_and_body(response.text)
            out.append(Exchange(request.where, method, target, headers, body, int(status_line.split()[0]),
                                answer_headers, answer_body))
    return out
