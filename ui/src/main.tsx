import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { configureMonaco } from './components/monacoSetup';
import { installGlobalErrorHandler } from './components/errorPage';
import { ErrorBoundary } from './ErrorBoundary';
import './index.css';
// Empty but in the browser tests' build (see vite.config.ts).
import './e2eHooks';

console.info('[Ombrix] UI script loaded');
installGlobalErrorHandler();
configureMonaco();

const rootEl = document.getElementById('root');
if (!rootEl) {
  console.error('[Ombrix] Root element #root not found!');
} else {
  createRoot(rootEl).render(
    <StrictMode>
      <ErrorBoundary>
        <App />
      </ErrorBoundary>
    </StrictMode>,
  );
}
