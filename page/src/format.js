// Number texts of the page. Every negative number is written with the minus
// sign U+2212, never the ASCII hyphen, and a value that is not a reading is a
// dash, so a readout never shows "NaN", "-Infinity" or a sign without a number.

export const MINUS = '\u2212';
export const DASH = '—';

export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/** Fixed-point text of |v| with d decimals and the sign it rounds to. */
function parts(v, d) {
  const body = Math.abs(v).toFixed(d);
  const zero = Number(body) === 0;
  return { body, neg: v < 0 && !zero, pos: v > 0 && !zero };
}

/** Signed number text: U+2212 for negatives, "+" for positives, no sign when it rounds to zero. */
export function dbTxt(v, d = 1) {
  if (!isNum(v)) return DASH;
  const p = parts(v, d);
  return (p.neg ? MINUS : p.pos ? '+' : '') + p.body;
}

/** Plain number text: U+2212 for negatives, no "+". */
export function numTxt(v, d = 1) {
  if (!isNum(v)) return DASH;
  const p = parts(v, d);
  return (p.neg ? MINUS : '') + p.body;
}


/**
 * A meter readout: dbTxt with one decimal, none from three integer digits on,
 * so the widest value a readout can get ("+200", "−99.9") still fits its card.
 */
export const levelTxt = (v) => (isNum(v) && Math.abs(v) >= 99.95 ? dbTxt(v, 0) : dbTxt(v));

/** A gain reduction of r dB, written as the negative gain it is ("−2.4", "0.0"). */
export const grTxt = (r) => (isNum(r) ? levelTxt(-r) : DASH);
