// Build step: the icon style sheet cut down to the icons the page names. Of ~1,900 icon rules
// (".fa-x:before{content:...}") the page uses a few dozen; the engine parses, stores and matches every
// rule it is given, so the others cost start-up and memory for nothing. Every other rule (the base
// classes, faces, sizes, animations) is kept as it is.
//
//   node icon-subset.mjs <style sheet> <output> <page file>...
//
// An icon counts as used when one of the page files holds its class name ("fa-print") anywhere, so
// a name must be written out in full: one put together at run time ('fa-' + kind) is not found.
import { readFileSync, writeFileSync } from 'node:fs';

// The top-level blocks of a minified style sheet, each "selectors{...}" or "@rule{...}" with nested
// braces kept inside its block; text outside any block (the licence comment) stays with the next block.
function blocks(css) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    if (css[i] === '{') depth++;
    else if (css[i] === '}' && --depth === 0) {
      out.push(css.slice(start, i + 1));
      start = i + 1;
    }
  }
  if (depth !== 0 || css.slice(start).trim() !== '') throw new Error('the style sheet does not end after a whole rule');
  return out;
}

// The icon class named by a selector such as ".fa-print:before", or null for any other selector.
function iconOf(selector) {
  const m = /^\.(fa-[a-z0-9-]+):(?:before|after)$/.exec(selector.trim());
  return m ? m[1] : null;
}

function subset(css, used) {
  return blocks(css).filter((block) => {
    const head = block.slice(0, block.indexOf('{')).replace(/\/\*[\s\S]*?\*\//g, '').trim();
    if (head.startsWith('@')) return true;
    const icons = head.split(',').map(iconOf);
    if (icons.includes(null)) return true;
    return icons.some((name) => used.has(name));
  }).join('');
}

const [sheet, output, ...pages] = process.argv.slice(2);
if (!sheet || !output || !pages.length) {
  console.error('usage: node icon-subset.mjs <style sheet> <output> <page file>...');
  process.exit(2);
}
const used = new Set(pages.flatMap((p) => readFileSync(p, 'utf8').match(/\bfa-[a-z0-9-]+/g) ?? []));
writeFileSync(output, subset(readFileSync(sheet, 'utf8'), used));
