// Which meter values are readings. The native side reports silence as its
// floor (−100 dB for levels and peaks, −70 LUFS for loudness, true peaks from
// −200 after a reset) and may leave keys out or, through a fault, send a
// non-number. None of those is a level: the page shows "—" for them and never
// draws or judges with a number put in their place.
import { isNum } from './format.js';

// Levels and peaks in dBFS at or below this are silence.
export const DBFS_FLOOR = -100;
// The VU values carry the level plus 18 + 3.0103 dB.
export const VU_FLOOR = DBFS_FLOOR + 18 + 3.0103;
export const LUFS_FLOOR = -70;
// The floors arrive written with 2 decimals; allow for that rounding.
const EPS = 0.006;

const FLOOR = {
  inVu: VU_FLOOR, outVu: VU_FLOOR,
  inPk: DBFS_FLOOR, inRms: DBFS_FLOOR, tpL: DBFS_FLOOR, tpR: DBFS_FLOOR, env: DBFS_FLOOR,
  lufsI: LUFS_FLOOR, lufsS: LUFS_FLOOR, lufsM: LUFS_FLOOR,
};

/** A meter value as a reading: the number, or null when there is none. */
export function reading(m, key) {
  const v = m[key];
  if (!isNum(v)) return null;
  const f = FLOOR[key];
  if (f !== undefined && v <= f + EPS) return null;
  return v;
}

/**
 * Every meter value of the record as a reading or null. A crest needs a level
 * on its own side, the loudness range an integrated loudness: without them
 * their 0 is the meters' rest, not a measurement.
 */
export function readings(m) {
  const r = {};
  for (const key of ['inVu', 'outVu', 'inPk', 'inRms', 'tpL', 'tpR', 'env', 'lufsI', 'lufsS', 'lufsM', 'lra',
    'punchIn', 'punchOut', 'clipGr', 'limGr', 'clipGrNow', 'limGrNow', 'over']) r[key] = reading(m, key);
  if (r.inVu === null) r.punchIn = null;
  if (r.outVu === null) r.punchOut = null;
  if (r.lufsI === null) r.lra = null;
  if (r.over !== null && (r.over < 0 || !Number.isInteger(r.over))) r.over = null;
  return r;
}
