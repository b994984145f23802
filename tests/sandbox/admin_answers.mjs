// Checks answers a real sandbox gave to admin calls against the admin API's
// OpenAPI document: the operation is described, the status is among its
// responses, the headers it declares required are there and the body conforms
// to the response's schema (JSON Schema 2020-12, read by Ajv); a body the
// sandbox took conforms to the operation's request schema.
//   node admin_answers.mjs TOOLS_DIR DOCUMENT ANSWERS
// ANSWERS is [{"method","path" (as the document writes it),"request","status","headers":{},"body"}],
// "request" being the body sent, checked against the operation's when the call was taken.
// Prints one line per fault and "checked N answers"; exits 1 on any fault.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { argv, exit } from "node:process";

const [toolsDir, documentFile, answersFile] = argv.slice(2);
const require = createRequire(`${toolsDir}/node_modules/`);
const Ajv2020 = require("ajv/dist/2020").default;

const document = JSON.parse(readFileSync(documentFile, "utf8"));
const answers = JSON.parse(readFileSync(answersFile, "utf8"));
const ajv = new Ajv2020({ strict: false, allErrors: true });
ajv.addSchema(document, "doc");

const pointer = (parts) =>
  parts.map((p) => String(p).replaceAll("~", "~0").replaceAll("/", "~1")).join("/");
// A response object and the pointer to it, following a $ref once.
function responseOf(operation, path, method, status) {
  const response = operation.responses[status];
  if (!response) return null;
  if (response.$ref) {
    const at = response.$ref.slice(2).split("/");
    return { response: at.reduce((node, key) => node[key], document), at };
  }
  return { response, at: ["paths", path, method, "responses", status] };
}

const faults = [];
for (const answer of answers) {
  const method = answer.method.toLowerCase();
  const name = `${answer.method} ${answer.path} ${answer.status}`;
  let operation = document.paths[answer.path]?.[method];
  // A method the address does not take: its 405 is described once, for all.
  if (!operation && document.paths[answer.path] && answer.status === 405)
    operation = { responses: { 405: { $ref: "#/components/responses/MethodNotAllowed" } } };
  if (!operation) {
    faults.push(`${name}: no such operation`);
    continue;
  }
  const found = responseOf(operation, answer.path, method, String(answer.status));
  if (!found) {
    faults.push(`${name}: status not described`);
    continue;
  }
  // A body the sandbox took is one the document allows.
  const taken = operation.requestBody?.content?.["application/json"];
  if (taken && answer.status < 300 && answer.request !== "") {
    const check = ajv.getSchema(
      `doc#/${pointer(["paths", answer.path, method, "requestBody", "content", "application/json", "schema"])}`);
    if (!check(JSON.parse(answer.request)))
      faults.push(`${name}: the body taken is not described: ${ajv.errorsText(check.errors)}`);
  }
  const headers = Object.fromEntries(
    Object.entries(answer.headers ?? {}).map(([k, v]) => [k.toLowerCase(), v]));
  for (const [header, described] of Object.entries(found.response.headers ?? {}))
    if (described.required && !(header.toLowerCase() in headers))
      faults.push(`${name}: no ${header} header`);
  const media = found.response.content?.["application/json"];
  if (!media) {
    if (answer.body !== "") faults.push(`${name}: a body where none is described`);
    continue;
  }
  if (method === "head") {
    if (answer.body !== "") faults.push(`${name}: HEAD answered with a body`);
    continue;
  }
  let body;
  try {
    body = JSON.parse(answer.body);
  } catch {
    faults.push(`${name}: the body is not JSON: ${answer.body.slice(0, 200)}`);
    continue;
  }
  const at = [...found.at, "content", "application/json", "schema"];
  const validate = ajv.getSchema(`doc#/${pointer(at)}`);
  if (!validate(body))
    faults.push(`${name}: ${ajv.errorsText(validate.errors)} in ${answer.body.slice(0, 400)}`);
}
for (const fault of faults) console.log(fault);
console.log(`checked ${answers.length} answers`);
exit(faults.length === 0 ? 0 : 1);
