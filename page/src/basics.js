// The page's shared basics: its colours and the clamping and rounding every
// other module uses.
export const PINK = '#D4537E';
export const PINK_LABEL = '#ED93B1';
export const PINK_LED = '#F4C0D1';
export const TEXT_2 = '#B4B4B4';

export const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);
// Adding 0 turns −0 into 0, so a rounded value never goes out as "-0".
export const round2 = (v) => Math.round(v * 100) / 100 + 0;
export const round1 = (v) => Math.round(v * 10) / 10 + 0;
