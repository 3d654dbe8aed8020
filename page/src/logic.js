// The page's pure functions, by concern: meters and verdicts (meters.js),
// controls (controls.js) and ASSIST (assist.js), over the shared basics
// (basics.js) and the number texts (format.js).
export { MINUS, DASH, isNum, dbTxt, numTxt, grTxt } from './format.js';
export * from './basics.js';
export * from './meters.js';
export * from './controls.js';
export * from './assist.js';
