// Reads back what the page saved: the files of a zip (an .xlsx is one), and an .xlsx's first sheet as
// cells with their kind, value and formula, the sheet's view settings and the style sheet's font names.
import { inflateRawSync } from 'node:zlib';

// The files of a zip archive by name, from its central directory.
export function unzip(buffer) {
  let end = buffer.length - 22;
  while (end >= 0 && buffer.readUInt32LE(end) !== 0x06054b50) end--;
  if (end < 0) throw new Error('not a zip: no end of central directory');
  const count = buffer.readUInt16LE(end + 10);
  let at = buffer.readUInt32LE(end + 16);
  const files = new Map();
  for (let i = 0; i < count; i++) {
    if (buffer.readUInt32LE(at) !== 0x02014b50) throw new Error('bad central directory entry');
    const method = buffer.readUInt16LE(at + 10);
    const size = buffer.readUInt32LE(at + 20);
    const nameLength = buffer.readUInt16LE(at + 28), extra = buffer.readUInt16LE(at + 30), comment = buffer.readUInt16LE(at + 32);
    const local = buffer.readUInt32LE(at + 42);
    const name = buffer.toString('utf8', at + 46, at + 46 + nameLength);
    const dataStart = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    const data = buffer.subarray(dataStart, dataStart + size);
    files.set(name, (method === 8 ? inflateRawSync(data) : data).toString('utf8'));
    at += 46 + nameLength + extra + comment;
  }
  return files;
}

const unescapeXml = (s) => s.replace(/&(lt|gt|amp|quot|apos|#(\d+)|#x([0-9a-fA-F]+));/g, (_, name, dec, hex) =>
  dec ? String.fromCodePoint(Number(dec)) : hex ? String.fromCodePoint(parseInt(hex, 16))
    : { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" }[name]);

// Text as stored, with the _xHHHH_ escapes that the format uses for control characters such as CR.
function texts(xml) {
  return [...xml.matchAll(/<t(?: [^>]*)?>([\s\S]*?)<\/t>|<t(?: [^>]*)?\/>/g)]
    .map((m) => unescapeXml(m[1] ?? '').replace(/_x([0-9A-Fa-f]{4})_/g, (_, h) => String.fromCharCode(parseInt(h, 16))))
    .join('');
}

// The workbook's first sheet: { rightToLeft, widths, fonts, rows }, rows being arrays (by column)
// of cells { kind: 'text' | 'number' | 'formula', text, value, formula, style }.
export function readXlsx(buffer) {
  const files = unzip(buffer);
  const strings = [...(files.get('xl/sharedStrings.xml') ?? '').matchAll(/<si>([\s\S]*?)<\/si>/g)].map((m) => texts(m[1]));
  const sheet = files.get('xl/worksheets/sheet1.xml');
  if (!sheet) throw new Error('no first sheet');
  const rows = [];
  for (const r of sheet.matchAll(/<row r="(\d+)"[^>]*?(?:\/>|>([\s\S]*?)<\/row>)/g)) {
    const cells = [];
    for (const c of (r[2] ?? '').matchAll(/<c r="([A-Z]+)\d+"([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const col = [...c[1]].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) - 1;
      const type = /\bt="(\w+)"/.exec(c[2])?.[1];
      const body = c[3] ?? '';
      const f = /<f>([\s\S]*?)<\/f>/.exec(body)?.[1];
      const v = /<v>([\s\S]*?)<\/v>/.exec(body)?.[1];
      const style = Number(/\bs="(\d+)"/.exec(c[2])?.[1] ?? 0);
      let cell;
      if (f !== undefined) cell = { kind: 'formula', formula: unescapeXml(f), value: Number(v) };
      else if (type === 's') cell = { kind: 'text', text: strings[Number(v)] };
      else if (type === 'inlineStr' || type === 'str') cell = { kind: 'text', text: type === 'str' ? unescapeXml(v ?? '') : texts(body) };
      else if (v !== undefined) cell = { kind: 'number', value: Number(v) };
      else cell = { kind: 'blank' };
      cells[col] = { ...cell, style };
    }
    rows[Number(r[1]) - 1] = cells;
  }
  return {
    files,
    rightToLeft: /<sheetView[^>]*\brightToLeft="1"/.test(sheet),
    widths: [...sheet.matchAll(/<col [^>]*width="([\d.]+)"/g)].map((m) => Number(m[1])),
    fonts: [...(files.get('xl/styles.xml') ?? '').matchAll(/<name val="([^"]*)"/g)].map((m) => m[1]),
    numberFormats: [...(files.get('xl/styles.xml') ?? '').matchAll(/formatCode="([^"]*)"/g)].map((m) => unescapeXml(m[1])),
    rows,
  };
}

// The texts and values of a row, for comparing with what was expected: a text cell gives its text, a
// number or formula its value, a blank ''.
export function rowValues(row) {
  return Array.from(row ?? [], (c) => (c === undefined || c.kind === 'blank' ? '' : c.kind === 'text' ? c.text : c.value));
}
