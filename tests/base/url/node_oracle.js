// Reads [{input, base?, setter?, value?}] and writes what the URL class of this Node makes of
// each case, in the shape the C++ side writes: {failure: true} or the URL's components.
'use strict';
const fs = require('fs');
const [, , inPath, outPath] = process.argv;
const cases = JSON.parse(fs.readFileSync(inPath, 'utf8'));
const out = cases.map((c) => {
  try {
    const url = c.base == null ? new URL(c.input) : new URL(c.input, c.base);
    if (c.setter) url[c.setter] = c.value;
    const { href, protocol, username, password, host, hostname, port, pathname, search, hash, origin } = url;
    return { href, protocol, username, password, host, hostname, port, pathname, search, hash, origin };
  } catch (e) {
    return { failure: true };
  }
});
fs.writeFileSync(outPath, JSON.stringify(out));
