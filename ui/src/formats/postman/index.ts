// Postman collection (v2.1) and environment files: reading them and writing them.
export * from './read';
export * from './write';
