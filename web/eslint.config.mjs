// ESLint for the page: the recommended rules of ESLint and typescript-eslint, with Prettier
// owning the layout (eslint-config-prettier turns the layout rules off). scripts/lint runs it.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import tseslint from 'typescript-eslint';

export default tseslint.config(
    { ignores: ['node_modules/**'] },
    js.configs.recommended,
    ...tseslint.configs.recommended,
    prettier,
    {
        files: ['build.mjs'],
        languageOptions: { globals: { process: 'readonly', console: 'readonly' } },
    },
    {
        rules: {
            // Unused names are tsc's to report (noUnusedLocals, noUnusedParameters).
            '@typescript-eslint/no-unused-vars': 'off',
        },
    },
);
