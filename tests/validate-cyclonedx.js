// Validates each CycloneDX document named after the folder npm installed
// @cyclonedx/cyclonedx-library into, with its strict JSON schema validator
// of CycloneDX 1.6: a line "ok: FILE" or "FAIL: FILE: ERRORS" each.
//
//   node validate-cyclonedx.js NODE_PREFIX FILE...
const fs = require('fs');
const CDX = require(process.argv[2] + '/node_modules/@cyclonedx/cyclonedx-library');
const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot6);
(async () => {
	let failed = 0;
	for (const file of process.argv.slice(3)) {
		const errors = await validator.validate(fs.readFileSync(file, 'utf8'));
		if (errors === null) {
			console.log(`ok: ${file.replace(/.*\//, '')}: valid CycloneDX 1.6, strict schema`);
		} else {
			console.log(`FAIL: ${file.replace(/.*\//, '')}: ${JSON.stringify(errors, null, 1)}`);
			failed = 1;
		}
	}
	process.exit(failed);
})().catch((error) => { console.log(`FAIL: the validator: ${error}`); process.exit(1); });
