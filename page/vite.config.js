import { defineConfig } from 'vite';
import { viteSingleFile } from 'vite-plugin-singlefile';
import { rename } from 'node:fs/promises';
import { resolve } from 'node:path';

// The plug-in compiles in one file under a fixed name; rename the single output.
const embedName = () => ({
  name: 'quellor-embed-name',
  apply: 'build',
  async closeBundle() {
    const dir = resolve(import.meta.dirname, 'dist');
    await rename(resolve(dir, 'index.html'), resolve(dir, 'Quellor_embed.html'));
  },
});

export default defineConfig({
  base: './',
  plugins: [viteSingleFile({ removeViteModuleLoader: true }), embedName()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2019',
    assetsInlineLimit: () => true,
    cssCodeSplit: false,
    reportCompressedSize: false,
  },
  test: {
    include: ['test/unit/**/*.test.js'],
    environment: 'node',
  },
});
