// Bundles src/ into build/web/ (index.html + assets/). The terminal and the SQL editor are
// loaded on first use through dynamic import(), so esbuild splits them into their own chunks.
// Every file name under assets/ carries its content's hash (the server may cache them for
// good), each file gets a gzipped copy name.gz beside it for the server to send as it is, and
// a production build has no source maps.
//   node build.mjs            one production build
//   node build.mjs --watch    rebuild on every change (reload the page served by the server)
//   OUT_DIR=/path node build.mjs   another output directory
import { readFile, writeFile, rm, mkdir, readdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { promisify } from 'node:util';
import { gzip as gzipCallback, constants as zlib } from 'node:zlib';

const gzip = promisify(gzipCallback);

const [major] = process.versions.node.split('.').map(Number);
if (major < 20) {
    console.error(
        `web/build.mjs: Node.js ${process.versions.node} is too old; Node.js 20 or newer is needed ` +
            "(install it from the Node.js project; Debian 12's own nodejs package is older).",
    );
    process.exit(1);
}

const { context, build } = await import('esbuild');

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.env.OUT_DIR ?? path.join(here, '..', 'build', 'web'));
const assetsDir = path.join(outDir, 'assets');
const watch = process.argv.includes('--watch');

// index.html names the hashed entry files, so a browser never runs an old bundle after a
// rebuild; the server answers Last-Modified, and hashed names keep cached copies correct.
const writeIndex = {
    name: 'write-index',
    setup(b) {
        b.onEnd(async (result) => {
            if (result.errors.length > 0 || !result.metafile) {
                return;
            }
            const outputs = Object.entries(result.metafile.outputs);
            const entry = outputs.find(([, o]) => o.entryPoint === 'src/main.tsx');
            if (!entry) {
                return;
            }
            const js = '/assets/' + path.basename(entry[0]);
            const css = entry[1].cssBundle ? '/assets/' + path.basename(entry[1].cssBundle) : null;
            const template = await readFile(path.join(here, 'src', 'index.html'), 'utf8');
            const icon = await writeHashed('favicon.svg');
            const html = template
                .replace('<!--icon-->', `<link rel="icon" href="${icon}" type="image/svg+xml">`)
                .replace('<!--css-->', css ? `<link rel="stylesheet" href="${css}">` : '')
                .replace('<!--js-->', `<script type="module" src="${js}"></script>`);
            await writeFile(path.join(outDir, 'index.html'), html);
            await writeGzipCopies();
            if (watch) {
                console.log(`web: rebuilt ${new Date().toLocaleTimeString()}`);
            }
        });
    },
};

// Copies src/<name> into assets/ under a name with its content's hash; returns its path.
async function writeHashed(name) {
    const body = await readFile(path.join(here, 'src', name));
    const hash = createHash('sha256').update(body).digest('hex').slice(0, 8).toUpperCase();
    const ext = path.extname(name);
    const hashed = `${path.basename(name, ext)}-${hash}${ext}`;
    await writeFile(path.join(assetsDir, hashed), body);
    return '/assets/' + hashed;
}

// name.gz beside every file of the build (index.html included), at the highest level: they
// are made once and sent many times.
async function writeGzipCopies() {
    const files = [path.join(outDir, 'index.html')];
    for (const name of await readdir(assetsDir)) {
        if (!name.endsWith('.gz')) {
            files.push(path.join(assetsDir, name));
        }
    }
    await Promise.all(
        files.map(async (file) => {
            const packed = await gzip(await readFile(file), { level: zlib.Z_BEST_COMPRESSION });
            await writeFile(file + '.gz', packed);
        }),
    );
}

const options = {
    absWorkingDir: here,
    entryPoints: ['src/main.tsx'],
    bundle: true,
    splitting: true,
    format: 'esm',
    target: ['chrome110', 'firefox115', 'safari16'],
    outdir: assetsDir,
    entryNames: '[name]-[hash]',
    chunkNames: '[name]-[hash]',
    assetNames: '[name]-[hash]',
    minify: !watch,
    sourcemap: watch ? 'inline' : false,
    metafile: true,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    legalComments: 'linked',
    charset: 'utf8',
    logLevel: 'warning',
    plugins: [writeIndex],
};

await rm(outDir, { recursive: true, force: true });
await mkdir(assetsDir, { recursive: true });
if (watch) {
    const ctx = await context(options);
    await ctx.watch();
    console.log(`web: watching src/, writing ${outDir}`);
} else {
    await build(options);
    console.log(`web: built ${outDir}`);
}
