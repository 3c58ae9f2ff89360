// Checks a host's real answers against its own OpenAPI 3.1 description, so that the two cannot
// drift apart: for each answer, its status is one that the operation of its method and path
// describes, its content type one described for that status, its JSON body valid by the described
// schema (JSON Schema 2020-12, by Ajv), and each header that the answer describes as required is
// there. A method that a described path does not describe must be answered 405 as
// components/responses/MethodNotAllowed says, with Allow naming the methods the path describes.
//
//   node openapi_answers.js NODE_MODULES DESCRIPTION.json ANSWERS.json
//
// ANSWERS.json is an array of {method, path, status, headers: {lower-case name: value}, body}.
// Prints each answer that does not match with the reason; exits 1 if there is one.
'use strict';

const fs = require('fs');
const path = require('path');

const [modules, descriptionFile, answersFile] = process.argv.slice(2);
const Ajv2020 = require(path.join(modules, 'ajv/dist/2020')).default;
const description = JSON.parse(fs.readFileSync(descriptionFile, 'utf8'));
const answers = JSON.parse(fs.readFileSync(answersFile, 'utf8'));

const kMethods = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'];
// The description's own keywords (openapi, paths, ...) and formats such as int32 are not JSON
// Schema's: strict mode would refuse them, and the formats add nothing to the types checked.
const ajv = new Ajv2020({strict: false, allErrors: true, validateFormats: false});
ajv.addSchema(description, 'openapi.json');

function escapePointer(key) {
  return String(key).replace(/~/g, '~0').replace(/\//g, '~1');
}

// The object at `where` (an array of keys) in the description, local $refs followed; and the
// keys at which it stands.
function resolve(where) {
  let object = where.reduce((node, key) => (node === undefined ? node : node[key]), description);
  while (object && object.$ref) {
    where = object.$ref.replace(/^#\//, '').split('/').map(
        (key) => key.replace(/~1/g, '/').replace(/~0/g, '~'));
    object = where.reduce((node, key) => (node === undefined ? node : node[key]), description);
  }
  return {object, where};
}

// What is wrong with `answer`, as a list of reasons; empty when it matches.
function check(answer) {
  const item = description.paths[answer.path];
  if (!item) return ['the description has no such path'];
  let response;
  const method = answer.method.toLowerCase();
  if (item[method]) {
    const status = String(answer.status);
    const responses = ['paths', answer.path, method, 'responses'];
    const described = item[method].responses;
    response = resolve([...responses, status in described ? status : 'default']);
    if (!response.object) return [`status ${status} is not described`];
  } else {
    if (answer.status !== 405) return [`answered ${answer.status} to a method not described`];
    const allowed = kMethods.filter((m) => item[m]).map((m) => m.toUpperCase()).join(', ');
    if (answer.headers.allow !== allowed) {
      return [`Allow is "${answer.headers.allow}", the path describes ${allowed}`];
    }
    response = resolve(['components', 'responses', 'MethodNotAllowed']);
  }

  const problems = [];
  for (const [name, header] of Object.entries(response.object.headers || {})) {
    if (header.required && !(name.toLowerCase() in answer.headers)) {
      problems.push(`the header ${name} is missing`);
    }
  }
  const content = response.object.content;
  const contentType = answer.headers['content-type'] || '';
  const mediaType = contentType.split(';')[0].trim();
  if (!content) {
    if (answer.body !== '') problems.push('a body where none is described');
    return problems;
  }
  if (!(mediaType in content)) {
    problems.push(`content type "${contentType}" is not among ${Object.keys(content).join(', ')}`);
    return problems;
  }
  if (mediaType !== 'application/json' || !content[mediaType].schema) return problems;
  let body;
  try {
    body = JSON.parse(answer.body);
  } catch (error) {
    return [...problems, `the body is not JSON: ${error.message}`];
  }
  const schema = [...response.where, 'content', mediaType, 'schema'];
  const validate = ajv.compile({$ref: 'openapi.json#/' + schema.map(escapePointer).join('/')});
  if (!validate(body)) {
    for (const error of validate.errors) {
      problems.push(`body${error.instancePath} ${error.message} (${error.schemaPath})`);
    }
  }
  return problems;
}

let failed = 0;
for (const answer of answers) {
  const problems = check(answer);
  if (problems.length === 0) continue;
  ++failed;
  console.log(`${answer.method} ${answer.path} ${answer.status}: ${problems.join('; ')}`);
  console.log(`  body: ${answer.body.slice(0, 400)}`);
}
console.log(`${answers.length - failed} answers match the description, ${failed} do not`);
process.exit(failed === 0 ? 0 : 1);
