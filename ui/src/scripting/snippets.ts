export interface ScriptSnippet {
  name: string;
  code: string;
}

export const testSnippets: ScriptSnippet[] = [
  {
    name: 'Status code: Code is 200',
    code: `pm.test("Status code is 200", function () {\n  pm.response.to.have.status(200);\n});`,
  },
  {
    name: 'Set an environment variable',
    code: `// Store the token from the response body\nvar jsonData = pm.response.json();\npm.environment.set("token", jsonData.token || jsonData.access_token);`,
  },
  {
    name: 'Response time is less than 500ms',
    code: `pm.test("Response time is less than 500ms", function () {\n  pm.expect(pm.response.responseTime).to.be.below(500);\n});`,
  },
  {
    name: 'JSON value check',
    code: `pm.test("Check expected value", function () {\n  var jsonData = pm.response.json();\n  pm.expect(jsonData.success).to.be.true;\n});`,
  },
];

export const preRequestSnippets: ScriptSnippet[] = [
  {
    name: 'Set an environment variable',
    code: `// Set an environment variable\npm.environment.set("variable_key", "variable_value");`,
  },
  {
    name: 'Generate a current timestamp',
    code: `// Store the current time in milliseconds and in ISO 8601\npm.environment.set("current_timestamp", Date.now());\npm.environment.set("current_iso_time", new Date().toISOString());`,
  },
  {
    name: 'Generate random UUID / ID',
    code: `// Store a random id\npm.environment.set("random_id", "id_" + Math.random().toString(36).substring(2, 11));`,
  },
  {
    name: 'Generate random integer (1-1000)',
    code: `// Store a random whole number from 1 to 1000\npm.environment.set("random_int", String(Math.floor(Math.random() * 1000) + 1));`,
  },
  {
    name: 'Log message to console',
    code: `// Log the request URL\nconsole.log("Preparing request for: " + pm.request.url);`,
  },
];
