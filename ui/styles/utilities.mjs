// Generates the utility layer of the stylesheet from the class names the interface's sources
// use, so only what is used ships. Run by the build:
//   node utilities.mjs <ui source dir> <output css>
// Every string literal of the sources is split at white space; each piece that reads as a
// utility (with optional state, width and theme prefixes and a leading "!") becomes one rule.
// Class names must therefore appear whole in a literal ("bg-zinc-800", not "bg-" + shade).
import { readdirSync, readFileSync, writeFileSync, statSync } from 'node:fs';
import { join, extname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { colors, colorKeywords } from './palette.mjs';

const spacing = (v) => {
  if (v === 'px') return '1px';
  if (v === '0') return '0px';
  if (/^\d+(\.5)?$/.test(v)) return `${Number(v) * 0.25}rem`;
  return null;
};
const fraction = (v) => {
  const m = /^(\d+)\/(\d+)$/.exec(v);
  if (!m || Number(m[2]) === 0) return null;
  return `${+(100 * Number(m[1]) / Number(m[2])).toFixed(6)}%`;
};
// Bracketed arbitrary values: underscores stand for spaces.
const arbitrary = (v) => (/^\[.+\]$/.test(v) ? v.slice(1, -1).replace(/_/g, ' ') : null);
const negate = (value) => (value === '0px' || value === '0' ? value : value.startsWith('calc(') ? `calc(-1 * ${value})` : `-${value}`);

const hexToRgb = (hex) => {
  let h = hex.slice(1);
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
};
// A colour with an optional opacity suffix ("zinc-500/80", "black/[0.35]", "[#f1f5f9]").
function color(v) {
  let [name, alpha] = v.split('/');
  if (colorKeywords[name] && alpha === undefined) return colorKeywords[name];
  let value = colors[name];
  const arb = arbitrary(name);
  if (!value && arb && /^(#[0-9a-fA-F]{3,8}|rgba?\(|hsla?\()/.test(arb)) value = arb;
  if (!value) return null;
  if (alpha === undefined) return value;
  const a = arbitrary(alpha) ?? (/^\d+(\.\d+)?$/.test(alpha) ? String(Number(alpha) / 100) : null);
  if (a === null || !/^#[0-9a-fA-F]{6}$|^#[0-9a-fA-F]{3}$/.test(value)) return null;
  const [r, g, b] = hexToRgb(value);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

const sizeKeywords = { auto: 'auto', full: '100%', min: 'min-content', max: 'max-content', fit: 'fit-content' };
const size = (v, screen) => spacing(v) ?? fraction(v) ?? arbitrary(v) ?? (v === 'screen' ? screen : sizeKeywords[v] ?? null);
const maxWidths = { none: 'none', xs: '20rem', sm: '24rem', md: '28rem', lg: '32rem', xl: '36rem', '2xl': '42rem',
  '3xl': '48rem', '4xl': '56rem', '5xl': '64rem', '6xl': '72rem', '7xl': '80rem', prose: '65ch' };
const fontSizes = { xs: ['0.75rem', '1rem'], sm: ['0.875rem', '1.25rem'], base: ['1rem', '1.5rem'],
  lg: ['1.125rem', '1.75rem'], xl: ['1.25rem', '1.75rem'], '2xl': ['1.5rem', '2rem'], '3xl': ['1.875rem', '2.25rem'],
  '4xl': ['2.25rem', '2.5rem'], '5xl': ['3rem', '1'], '6xl': ['3.75rem', '1'] };
const weights = { thin: 100, extralight: 200, light: 300, normal: 400, medium: 500, semibold: 600, bold: 700,
  extrabold: 800, black: 900 };
const radii = { none: '0px', sm: '0.125rem', '': '0.25rem', md: '0.375rem', lg: '0.5rem', xl: '0.75rem',
  '2xl': '1rem', '3xl': '1.5rem', full: '9999px' };
const shadows = {
  '': '0 1px 3px 0 rgb(0 0 0 / 0.1), 0 1px 2px -1px rgb(0 0 0 / 0.1)',
  sm: '0 1px 2px 0 rgb(0 0 0 / 0.05)',
  md: '0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1)',
  lg: '0 10px 15px -3px rgb(0 0 0 / 0.1), 0 4px 6px -4px rgb(0 0 0 / 0.1)',
  xl: '0 20px 25px -5px rgb(0 0 0 / 0.1), 0 8px 10px -6px rgb(0 0 0 / 0.1)',
  '2xl': '0 25px 50px -12px rgb(0 0 0 / 0.25)',
  inner: 'inset 0 2px 4px 0 rgb(0 0 0 / 0.05)',
  none: '0 0 #0000',
};
const leadings = { none: '1', tight: '1.25', snug: '1.375', normal: '1.5', relaxed: '1.625', loose: '2' };
const trackings = { tighter: '-0.05em', tight: '-0.025em', normal: '0em', wide: '0.025em', wider: '0.05em', widest: '0.1em' };
const blurs = { none: '0', sm: '4px', '': '8px', md: '12px', lg: '16px', xl: '24px', '2xl': '40px', '3xl': '64px' };
const transitionProps = {
  '': 'color, background-color, border-color, text-decoration-color, fill, stroke, opacity, box-shadow, transform, filter, backdrop-filter',
  colors: 'color, background-color, border-color, text-decoration-color, fill, stroke',
  all: 'all', opacity: 'opacity', shadow: 'box-shadow', transform: 'transform, translate, rotate, scale',
};
const easing = 'cubic-bezier(0.4, 0, 0.2, 1)';

const statics = {
  block: [['display', 'block']], 'inline-block': [['display', 'inline-block']], inline: [['display', 'inline']],
  flex: [['display', 'flex']], 'inline-flex': [['display', 'inline-flex']], grid: [['display', 'grid']],
  'inline-grid': [['display', 'inline-grid']], hidden: [['display', 'none']], contents: [['display', 'contents']],
  'flow-root': [['display', 'flow-root']], table: [['display', 'table']],
  static: [['position', 'static']], fixed: [['position', 'fixed']], absolute: [['position', 'absolute']],
  relative: [['position', 'relative']], sticky: [['position', 'sticky']],
  visible: [['visibility', 'visible']], invisible: [['visibility', 'hidden']],
  'flex-row': [['flex-direction', 'row']], 'flex-row-reverse': [['flex-direction', 'row-reverse']],
  'flex-col': [['flex-direction', 'column']], 'flex-col-reverse': [['flex-direction', 'column-reverse']],
  'flex-wrap': [['flex-wrap', 'wrap']], 'flex-nowrap': [['flex-wrap', 'nowrap']],
  'flex-1': [['flex', '1 1 0%']], 'flex-auto': [['flex', '1 1 auto']], 'flex-initial': [['flex', '0 1 auto']],
  'flex-none': [['flex', 'none']], grow: [['flex-grow', '1']], 'grow-0': [['flex-grow', '0']],
  'flex-grow': [['flex-grow', '1']], shrink: [['flex-shrink', '1']], 'shrink-0': [['flex-shrink', '0']],
  'flex-shrink-0': [['flex-shrink', '0']],
  italic: [['font-style', 'italic']], 'not-italic': [['font-style', 'normal']],
  uppercase: [['text-transform', 'uppercase']], lowercase: [['text-transform', 'lowercase']],
  capitalize: [['text-transform', 'capitalize']], 'normal-case': [['text-transform', 'none']],
  underline: [['text-decoration-line', 'underline']], 'line-through': [['text-decoration-line', 'line-through']],
  'no-underline': [['text-decoration-line', 'none']],
  'font-sans': [['font-family', 'ui-sans-serif, system-ui, sans-serif']],
  'font-serif': [['font-family', 'ui-serif, Georgia, Cambria, "Times New Roman", Times, serif']],
  'font-mono': [['font-family', 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace']],
  antialiased: [['-webkit-font-smoothing', 'antialiased'], ['-moz-osx-font-smoothing', 'grayscale']],
  truncate: [['overflow', 'hidden'], ['text-overflow', 'ellipsis'], ['white-space', 'nowrap']],
  'break-words': [['overflow-wrap', 'break-word']], 'break-all': [['word-break', 'break-all']],
  'sr-only': [['position', 'absolute'], ['width', '1px'], ['height', '1px'], ['padding', '0'], ['margin', '-1px'],
    ['overflow', 'hidden'], ['clip', 'rect(0, 0, 0, 0)'], ['white-space', 'nowrap'], ['border-width', '0']],
  'outline-none': [['outline', '2px solid transparent'], ['outline-offset', '2px']],
  // A width carries a solid style: with the initial style (none) no border would show.
  border: [['border-width', '1px'], ['border-style', 'solid']], 'border-solid': [['border-style', 'solid']],
  'border-dashed': [['border-style', 'dashed']], 'border-dotted': [['border-style', 'dotted']],
  'border-none': [['border-style', 'none']],
  'object-cover': [['object-fit', 'cover']], 'object-contain': [['object-fit', 'contain']],
  'object-center': [['object-position', 'center']],
  'aspect-square': [['aspect-ratio', '1 / 1']], 'aspect-video': [['aspect-ratio', '16 / 9']],
  'list-none': [['list-style-type', 'none']], 'list-disc': [['list-style-type', 'disc']],
  'list-decimal': [['list-style-type', 'decimal']],
  'fill-current': [['fill', 'currentColor']], 'stroke-current': [['stroke', 'currentColor']],
  'resize-none': [['resize', 'none']], resize: [['resize', 'both']], 'resize-y': [['resize', 'vertical']],
  'resize-x': [['resize', 'horizontal']],
  'ease-linear': [['transition-timing-function', 'linear']],
  'ease-in': [['transition-timing-function', 'cubic-bezier(0.4, 0, 1, 1)']],
  'ease-out': [['transition-timing-function', 'cubic-bezier(0, 0, 0.2, 1)']],
  'ease-in-out': [['transition-timing-function', easing]],
  'transition-none': [['transition-property', 'none']],
  'mx-auto': [['margin-left', 'auto'], ['margin-right', 'auto']],
  'my-auto': [['margin-top', 'auto'], ['margin-bottom', 'auto']],
  'ml-auto': [['margin-left', 'auto']], 'mr-auto': [['margin-right', 'auto']],
  'mt-auto': [['margin-top', 'auto']], 'mb-auto': [['margin-bottom', 'auto']], 'm-auto': [['margin', 'auto']],
};
for (const v of ['left', 'center', 'right', 'justify', 'start', 'end']) statics[`text-${v}`] = [['text-align', v]];
for (const v of ['normal', 'nowrap', 'pre', 'pre-line', 'pre-wrap', 'break-spaces']) statics[`whitespace-${v}`] = [['white-space', v]];
for (const v of ['auto', 'hidden', 'visible', 'scroll', 'clip']) {
  statics[`overflow-${v}`] = [['overflow', v]];
  statics[`overflow-x-${v}`] = [['overflow-x', v]];
  statics[`overflow-y-${v}`] = [['overflow-y', v]];
}
for (const [k, v] of Object.entries({ start: 'flex-start', end: 'flex-end', center: 'center', baseline: 'baseline', stretch: 'stretch' })) {
  statics[`items-${k}`] = [['align-items', v]];
  statics[`self-${k}`] = [['align-self', v]];
}
statics['self-auto'] = [['align-self', 'auto']];
for (const [k, v] of Object.entries({ start: 'flex-start', end: 'flex-end', center: 'center', between: 'space-between',
  around: 'space-around', evenly: 'space-evenly' })) {
  statics[`justify-${k}`] = [['justify-content', v]];
  statics[`content-${k}`] = [['align-content', v]];
}
statics['place-items-center'] = [['place-items', 'center']];
statics['place-content-center'] = [['place-content', 'center']];
for (const v of ['auto', 'default', 'pointer', 'wait', 'text', 'move', 'help', 'not-allowed', 'none', 'grab', 'grabbing',
  'crosshair', 'col-resize', 'row-resize', 'zoom-in', 'zoom-out']) statics[`cursor-${v}`] = [['cursor', v]];
for (const v of ['none', 'auto']) statics[`pointer-events-${v}`] = [['pointer-events', v]];
for (const v of ['none', 'text', 'all', 'auto']) statics[`select-${v}`] = [['user-select', v], ['-webkit-user-select', v]];

// Utilities taking a spacing value: prefix -> properties.
const spacingProps = {
  p: ['padding'], px: ['padding-left', 'padding-right'], py: ['padding-top', 'padding-bottom'],
  pt: ['padding-top'], pr: ['padding-right'], pb: ['padding-bottom'], pl: ['padding-left'],
  m: ['margin'], mx: ['margin-left', 'margin-right'], my: ['margin-top', 'margin-bottom'],
  mt: ['margin-top'], mr: ['margin-right'], mb: ['margin-bottom'], ml: ['margin-left'],
  gap: ['gap'], 'gap-x': ['column-gap'], 'gap-y': ['row-gap'],
  inset: ['inset'], 'inset-x': ['left', 'right'], 'inset-y': ['top', 'bottom'],
  top: ['top'], right: ['right'], bottom: ['bottom'], left: ['left'],
};
const negatable = new Set(['m', 'mx', 'my', 'mt', 'mr', 'mb', 'ml', 'inset', 'inset-x', 'inset-y', 'top', 'right',
  'bottom', 'left', 'translate-x', 'translate-y', 'rotate', 'z', 'order']);

// Declarations of one utility (without prefixes), or null when it is not one. `extra` may carry
// a selector suffix for utilities that style children.
function declarations(util) {
  if (statics[util]) return { decls: statics[util] };
  let negative = false;
  if (util.startsWith('-')) {
    negative = true;
    util = util.slice(1);
  }
  const tryForms = [];
  // Split at every hyphen so "gap-x-2" finds "gap-x" and "min-w-0" finds "min-w".
  for (let i = util.indexOf('-'); i > 0; i = util.indexOf('-', i + 1)) tryForms.push([util.slice(0, i), util.slice(i + 1)]);
  if (!tryForms.length) return negative ? null : singleWord(util);
  for (const [prefix, value] of tryForms.reverse()) {
    const r = withValue(prefix, value);
    if (!r) continue;
    if (negative) {
      if (!negatable.has(prefix)) return null;
      // The composed translate declaration reads the negated variable; it is not negated itself.
      r.decls = r.decls.map(([p, v]) => [p, p === 'translate' ? v : negate(v)]);
    }
    return r;
  }
  return negative ? null : singleWord(util);
}

function singleWord(util) {
  if (util === 'rounded') return { decls: [['border-radius', radii['']]] };
  if (util === 'shadow') return { decls: [['box-shadow', shadows['']]] };
  if (util === 'transition') return transition('');
  if (util === 'ring') return ring('3');
  if (util === 'blur') return { decls: [['filter', `blur(${blurs['']})`]] };
  if (util === 'backdrop-blur') return { decls: [['backdrop-filter', `blur(${blurs['']})`]] };
  return null;
}

function transition(kind) {
  if (!(kind in transitionProps)) return null;
  return { decls: [['transition-property', transitionProps[kind]], ['transition-timing-function', easing],
    ['transition-duration', '150ms']] };
}
function ring(width) {
  const w = /^\d+$/.test(width) ? `${width}px` : arbitrary(width);
  if (!w) return null;
  return { decls: [['box-shadow', `0 0 0 ${w} var(--mx-ring-color, rgba(59, 130, 246, 0.5))`]] };
}

function withValue(prefix, value) {
  const one = (prop, v) => (v === null || v === undefined ? null : { decls: [[prop, v]] });
  if (spacingProps[prefix]) {
    const v = spacing(value) ?? arbitrary(value) ?? (prefix.startsWith('inset') || ['top', 'right', 'bottom', 'left'].includes(prefix)
      ? fraction(value) ?? sizeKeywords[value] ?? null : null);
    if (v === null || v === undefined) return null;
    return { decls: spacingProps[prefix].map((p) => [p, v]) };
  }
  if (prefix === 'space-x' || prefix === 'space-y') {
    const v = spacing(value) ?? arbitrary(value);
    if (!v) return null;
    return { decls: [[prefix === 'space-x' ? 'margin-left' : 'margin-top', v]], child: ' > :not([hidden]) ~ :not([hidden])' };
  }
  switch (prefix) {
    case 'w': return one('width', size(value, '100vw'));
    case 'h': return one('height', size(value, '100vh'));
    case 'min-w': return one('min-width', size(value, '100vw'));
    case 'min-h': return one('min-height', size(value, '100vh'));
    case 'max-w': return one('max-width', maxWidths[value] ?? size(value, '100vw'));
    case 'max-h': return one('max-height', size(value, '100vh'));
    case 'size': {
      const v = size(value, '100vw');
      return v ? { decls: [['width', v], ['height', v]] } : null;
    }
    case 'basis': return one('flex-basis', size(value, '100vw'));
    case 'z': return one('z-index', /^\d+$/.test(value) || value === 'auto' ? value : arbitrary(value));
    case 'order': return one('order', /^\d+$/.test(value) ? value : arbitrary(value));
    case 'opacity': return one('opacity', /^\d+$/.test(value) ? String(Number(value) / 100) : arbitrary(value));
    case 'text': {
      if (fontSizes[value]) return { decls: [['font-size', fontSizes[value][0]], ['line-height', fontSizes[value][1]]] };
      const c = color(value);
      if (c) return one('color', c);
      return one('font-size', arbitrary(value));
    }
    case 'bg': return one('background-color', color(value));
    case 'fill': return one('fill', color(value));
    case 'stroke': return one('stroke', color(value));
    case 'caret': return one('caret-color', color(value));
    case 'accent': return one('accent-color', color(value));
    case 'decoration': return one('text-decoration-color', color(value));
    case 'placeholder': return one('color', color(value));
    case 'outline': return one('outline-color', color(value));
    case 'ring': {
      const c = color(value);
      return c ? { decls: [['--mx-ring-color', c]] } : ring(value);
    }
    case 'font': {
      if (weights[value]) return one('font-weight', String(weights[value]));
      const a = arbitrary(value);
      return a ? one(/^\d+$/.test(a) ? 'font-weight' : 'font-family', a) : null;
    }
    case 'leading': return one('line-height', leadings[value] ?? spacing(value) ?? arbitrary(value));
    case 'tracking': return one('letter-spacing', trackings[value] ?? arbitrary(value));
    case 'rounded': return one('border-radius', radius(value));
    case 'shadow': {
      if (value in shadows) return one('box-shadow', shadows[value]);
      return one('box-shadow', arbitrary(value));
    }
    case 'duration': return one('transition-duration', /^\d+$/.test(value) ? `${value}ms` : arbitrary(value));
    case 'delay': return one('transition-delay', /^\d+$/.test(value) ? `${value}ms` : arbitrary(value));
    case 'transition': return transition(value);
    case 'grid-cols': return one('grid-template-columns', /^\d+$/.test(value) ? `repeat(${value}, minmax(0, 1fr))` : arbitrary(value));
    case 'grid-rows': return one('grid-template-rows', /^\d+$/.test(value) ? `repeat(${value}, minmax(0, 1fr))` : arbitrary(value));
    case 'col-span': return one('grid-column', /^\d+$/.test(value) ? `span ${value} / span ${value}` : null);
    case 'line-clamp': return /^\d+$/.test(value) ? { decls: [['overflow', 'hidden'], ['display', '-webkit-box'],
      ['-webkit-box-orient', 'vertical'], ['-webkit-line-clamp', value]] } : null;
    case 'translate-x': case 'translate-y': {
      const v = spacing(value) ?? fraction(value) ?? arbitrary(value) ?? (value === 'full' ? '100%' : null);
      if (!v) return null;
      return { decls: [[`--mx-${prefix}`, v], ['translate', 'var(--mx-translate-x, 0) var(--mx-translate-y, 0)']] };
    }
    case 'rotate': return one('rotate', /^\d+$/.test(value) ? `${value}deg` : arbitrary(value));
    case 'scale': return one('scale', /^\d+$/.test(value) ? String(Number(value) / 100) : arbitrary(value));
    case 'blur': return value in blurs ? one('filter', `blur(${blurs[value]})`) : null;
    case 'backdrop-blur': return value in blurs ? one('backdrop-filter', `blur(${blurs[value]})`) : null;
    case 'border': {
      const c = color(value);
      if (c) return one('border-color', c);
      if (/^\d+$/.test(value)) return { decls: [['border-width', `${value}px`], ['border-style', 'solid']] };
      const a = arbitrary(value);
      if (a && /^\d/.test(a)) return { decls: [['border-width', a], ['border-style', 'solid']] };
      if (a) return one('border-color', a);
      return null;
    }
    default:
      break;
  }
  // Side borders: border-t, border-x-2, border-b-zinc-200, and side radii: rounded-t-lg.
  const side = /^border-([xytrbl])$/.exec(prefix);
  if (side) return sideBorder(side[1], value);
  const corner = /^rounded-(t|r|b|l|tl|tr|bl|br)$/.exec(prefix);
  if (corner) {
    const r = radius(value);
    return r ? { decls: corners(corner[1]).map((c) => [`border-${c}-radius`, r]) } : null;
  }
  return null;
}

function radius(value) { return radii[value] ?? arbitrary(value) ?? null; }
function corners(side) {
  return { t: ['top-left', 'top-right'], r: ['top-right', 'bottom-right'], b: ['bottom-right', 'bottom-left'],
    l: ['top-left', 'bottom-left'], tl: ['top-left'], tr: ['top-right'], bl: ['bottom-left'], br: ['bottom-right'] }[side];
}
function sideNames(s) {
  return { x: ['left', 'right'], y: ['top', 'bottom'], t: ['top'], r: ['right'], b: ['bottom'], l: ['left'] }[s];
}
function sideBorder(s, value) {
  const c = color(value);
  if (c) return { decls: sideNames(s).map((n) => [`border-${n}-color`, c]) };
  const w = /^\d+$/.test(value) ? `${value}px` : arbitrary(value);
  return w ? { decls: sideNames(s).flatMap((n) => [[`border-${n}-width`, w], [`border-${n}-style`, 'solid']]) } : null;
}
// border-t alone (1px).
for (const s of ['x', 'y', 't', 'r', 'b', 'l'])
  statics[`border-${s}`] = sideNames(s).flatMap((n) => [[`border-${n}-width`, '1px'], [`border-${n}-style`, 'solid']]);
for (const c of ['t', 'r', 'b', 'l', 'tl', 'tr', 'bl', 'br'])
  statics[`rounded-${c}`] = corners(c).map((k) => [`border-${k}-radius`, radii['']]);

const breakpoints = { sm: 640, md: 768, lg: 1024 };
const themes = new Set(['navy', 'coral', 'sky', 'mint', 'sun']);
const states = { hover: ':hover', focus: ':focus', 'focus-visible': ':focus-visible', 'focus-within': ':focus-within',
  active: ':active', disabled: ':disabled', checked: ':checked', 'first': ':first-child', 'last': ':last-child' };

// Splits "md:hover:!bg-[#fff]" at colons outside brackets.
function splitVariants(token) {
  const parts = [];
  let depth = 0, start = 0;
  for (let i = 0; i < token.length; i++) {
    const c = token[i];
    if (c === '[') depth++;
    else if (c === ']') depth--;
    else if (c === ':' && depth === 0) {
      parts.push(token.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(token.slice(start));
  return parts;
}

export function escapeClass(name) {
  return name.replace(/[^a-zA-Z0-9_-]/g, (c) => `\\${c}`);
}

// One rule for a class name, or null: { media, order, css }.
export function ruleFor(token) {
  if (!token || token.length > 120 || /[{};"'`\\]/.test(token)) return null;
  const parts = splitVariants(token);
  let util = parts.pop();
  let important = false;
  if (util.startsWith('!')) {
    important = true;
    util = util.slice(1);
  }
  if (parts.length && parts[0].startsWith('!')) return null;
  const found = declarations(util);
  if (!found) return null;
  let before = '', after = '', pseudoElement = '', media = null, order = 0;
  for (const v of parts) {
    if (breakpoints[v] !== undefined) {
      if (media !== null) return null;
      media = breakpoints[v];
    } else if (v === 'dark') {
      before = `.dark ${before}`;
    } else if (themes.has(v)) {
      before = `html[data-theme=${v}] ${before}`;
    } else if (states[v]) {
      after += states[v];
      order = Math.max(order, 1);
    } else if (v === 'group-hover') {
      before += '.group:hover ';
      order = Math.max(order, 1);
    } else if (v === 'peer-checked') {
      before += '.peer:checked ~ ';
      order = Math.max(order, 1);
    } else if (v === 'placeholder') {
      pseudoElement = '::placeholder';
    } else {
      return null;
    }
  }
  const selector = `${before}.${escapeClass(token)}${after}${found.child ?? ''}${pseudoElement}`;
  const body = found.decls.map(([p, v]) => `${p}:${v}${important ? ' !important' : ''}`).join(';');
  return { media, order, css: `${selector}{${body}}` };
}

export function generate(tokens) {
  const rules = [];
  for (const token of new Set(tokens)) {
    const rule = ruleFor(token);
    if (rule) rules.push({ token, ...rule });
  }
  // Plain utilities, then state variants; each width step after everything narrower.
  rules.sort((a, b) => (a.media ?? 0) - (b.media ?? 0) || a.order - b.order || (a.token < b.token ? -1 : a.token > b.token ? 1 : 0));
  let out = '/* Utility layer: generated from the class names in the interface sources. */\n';
  let openMedia = null;
  for (const r of rules) {
    if (r.media !== openMedia) {
      if (openMedia !== null) out += '}\n';
      if (r.media !== null) out += `@media (min-width:${r.media}px){\n`;
      openMedia = r.media;
    }
    out += `${r.css}\n`;
  }
  if (openMedia !== null) out += '}\n';
  return out;
}

// Every white-space separated piece of every string literal. A small C++ lexer: comments and
// character literals are skipped so that a quote inside them does not pair up with the quotes
// of real literals; raw strings (R"x(...)x") count too.
export function tokensOf(source) {
  const tokens = [];
  const add = (text) => tokens.push(...text.split(/\s+/).filter(Boolean));
  let i = 0;
  const n = source.length;
  while (i < n) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      const end = source.indexOf('\n', i);
      i = end < 0 ? n : end;
    } else if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === 'R' && source[i + 1] === '"' && !/[A-Za-z0-9_]/.test(source[i - 1] ?? '')) {
      const open = source.indexOf('(', i + 2);
      if (open < 0) break;
      const close = `)${source.slice(i + 2, open)}"`;
      const end = source.indexOf(close, open + 1);
      add(source.slice(open + 1, end < 0 ? n : end));
      i = end < 0 ? n : end + close.length;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && source[j] !== c && source[j] !== '\n') j += source[j] === '\\' ? 2 : 1;
      if (c === '"') add(source.slice(i + 1, j));
      i = j + 1;
    } else if (/[0-9]/.test(c)) {
      // Digit separators (1'000'000) are not character literals.
      while (i < n && /[0-9A-Za-z_.']/.test(source[i])) i++;
    } else {
      i++;
    }
  }
  return tokens;
}

export function scan(dir, tokens = []) {
  for (const entry of readdirSync(dir)) {
    if (entry === 'tests' || entry === 'testing' || entry === 'node_modules' || entry.startsWith('build')) continue;
    const path = join(dir, entry);
    const st = statSync(path);
    if (st.isDirectory()) scan(path, tokens);
    else if (['.cpp', '.hpp', '.h', '.cc'].includes(extname(entry))) tokens.push(...tokensOf(readFileSync(path, 'utf8')));
  }
  return tokens;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const [sourceDir, output] = process.argv.slice(2);
  if (!sourceDir || !output) {
    console.error('usage: node utilities.mjs <ui source dir> <output css>');
    process.exit(2);
  }
  writeFileSync(output, generate(scan(sourceDir)));
}
