// What the screens tests read from a real layout: the seven themes put on the page as the
// interface puts them, the ink and backdrop of form fields as drawn (transparent fields resolved
// through their ancestors, gradients by their worst stop), boxes, and screenshots for review.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export const THEMES = ['light', 'dark', 'navy', 'coral', 'sky', 'mint', 'sun'];

// The marks the interface's theme store sets on <html>, and the stored choice, as a change of
// theme in the settings leaves them; the screens follow the marks.
export async function setTheme(page, theme) {
  await page.evaluate((t) => {
    localStorage.setItem('mirelo_theme', t);
    const root = document.documentElement;
    root.classList.toggle('dark', t === 'dark' || t === 'navy');
    if (t === 'light' || t === 'dark') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', t);
  }, theme);
  // Two frames: the watchers' re-render, then its paint.
  await frames(page);
}

// Two painted frames: what a change of state (a class, a hover) draws has been drawn.
export function frames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// CSS transitions and animations run a hundred times faster, so waiting for them to end
// costs frames, not seconds; the colours they end on are the page's own.
export async function quickAnimations(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Animation.enable');
  await cdp.send('Animation.setPlaybackRate', { playbackRate: 100 });
}

// Waits until nothing under `scope` moves: no finite animation or transition still running.
export async function still(page, scope = 'body') {
  await frames(page);
  await page.waitForFunction((scope) => (document.querySelector(scope) || document.body).getAnimations({ subtree: true })
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity), scope, { timeout: 15000 });
}

// Counts the page's requests in flight; `settled()` waits until every one of them is answered
// and drawn (the reads a click started, and the reads their answers start).
export function requestTracker(page) {
  const pending = new Set();
  let idle = [];
  const done = (r) => {
    pending.delete(r);
    if (!pending.size) { for (const wake of idle) wake(); idle = []; }
  };
  page.on('request', (r) => pending.add(r));
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return {
    async settled() {
      for (;;) {
        await frames(page);
        if (!pending.size) return;
        await new Promise((wake) => idle.push(wake));
      }
    },
  };
}

// Every visible, enabled text-bearing field under `scope` (or what `selector` picks there):
// { what, ink, backs: [...], ratio }, `ratio` the worst contrast of its ink against its backdrops.
export function fieldContrasts(page, scope = 'body', selector = 'input, select, textarea') {
  return page.evaluate(({ scope, selector }) => {
    const parse = (text) => {
      const m = /rgba?\(([^)]+)\)/.exec(text || '');
      if (!m) return null;
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    const over = (top, under) => {
      const a = top[3] + under[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      return [0, 1, 2].map((i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a).concat(a);
    };
    const stops = (image) => (image.match(/rgba?\([^)]+\)/g) || []).map(parse);
    const luminance = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
      const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    // The colours that may lie under an element's text: its own and its ancestors' backgrounds
    // painted bottom up over the page's canvas (white), each gradient stop a possibility.
    const backdrops = (el) => {
      const chain = [];
      for (let e = el; e; e = e.parentElement) chain.unshift(e);
      let under = [[255, 255, 255, 1]];
      for (const e of chain) {
        const cs = getComputedStyle(e);
        const colour = parse(cs.backgroundColor);
        if (colour && colour[3] > 0) under = under.map((u) => over(colour, u));
        const image = stops(cs.backgroundImage);
        if (image.length) under = image.flatMap((s) => under.map((u) => over(s, u)));
        under = under.filter((u, i) => under.findIndex((v) => v.join() === u.join()) === i);
      }
      return under;
    };
    const describe = (el) => {
      const own = [el.tagName.toLowerCase(), el.type && el.tagName === 'INPUT' ? `[type=${el.type}]` : '',
        el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : '',
        el.placeholder ? `[placeholder="${el.placeholder}"]` : '', el.getAttribute('aria-label') ? `[aria-label="${el.getAttribute('aria-label')}"]` : ''].join('');
      let holder = el.parentElement;
      while (holder && !(typeof holder.className === 'string' && /[a-z]+-[a-z]+/.test(holder.className))) holder = holder.parentElement;
      const named = holder ? (holder.className.match(/[a-z]+(-[a-z]+)+/) || [''])[0] : '';
      return named ? `${named} ${own}` : own;
    };
    const skip = new Set(['checkbox', 'radio', 'range', 'color', 'hidden', 'button', 'submit', 'image', 'reset']);
    const out = [];
    const root = document.querySelector(scope);
    if (!root) return out;
    for (const el of root.querySelectorAll(selector)) {
      if (el.tagName === 'INPUT' && skip.has(el.type)) continue;
      if (el.disabled) continue;  // inactive controls are exempt from the contrast rule
      const box = el.getBoundingClientRect();
      const cs = getComputedStyle(el);
      if (box.width < 4 || box.height < 4 || cs.visibility === 'hidden' || cs.display === 'none') continue;
      let hidden = false;
      for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).opacity === '0') hidden = true;
      if (hidden) continue;
      const fill = parse(cs.webkitTextFillColor) || parse(cs.color);
      const backs = backdrops(el);
      const ratio = Math.min(...backs.map((b) => contrast(over(fill, b), b)));
      out.push({ what: describe(el), ink: cs.color, backs: backs.map((b) => `rgb(${b.slice(0, 3).map(Math.round).join(',')})`), ratio });
    }
    return out;
  }, { scope, selector });
}

export async function box(page, selector) {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`no box for ${selector}`);
  return b;
}

// Screenshots for a person to look at, only when the test is given --shots <dir>.
export function shooter(dir) {
  if (!dir) return async () => {};
  mkdirSync(dir, { recursive: true });
  return async (page, name) => { await page.screenshot({ path: join(dir, `${name}.png`) }); };
}
