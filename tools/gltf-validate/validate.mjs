// Validates .glb files with the Khronos glTF-Validator and prints one JSON line per file:
// {"file": ..., "errors": n, "warnings": n, "infos": n, "hints": n, "messages": [errors and warnings]}.
// Exit code 0 when every file has neither errors nor warnings, 1 otherwise, 2 when a file cannot be read.
import { readFile } from 'node:fs/promises';
import validator from 'gltf-validator';

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node validate.mjs FILE.glb...');
  process.exit(2);
}

let clean = true;
for (const file of files) {
  let bytes;
  try {
    bytes = new Uint8Array(await readFile(file));
  } catch (error) {
    console.error(`cannot read ${file}: ${error.message}`);
    process.exit(2);
  }
  // A .glb carries everything; an external reference is itself a fault here.
  const report = await validator.validateBytes(bytes, {
    uri: file,
    maxIssues: 0,
    externalResourceFunction: (uri) => Promise.reject(new Error(`external resource ${uri}`)),
  });
  const issues = report.issues;
  const serious = issues.messages.filter((m) => m.severity <= 1);
  console.log(JSON.stringify({
    file,
    errors: issues.numErrors,
    warnings: issues.numWarnings,
    infos: issues.numInfos,
    hints: issues.numHints,
    messages: serious,
  }));
  if (issues.numErrors > 0 || issues.numWarnings > 0) clean = false;
}
process.exit(clean ? 0 : 1);
