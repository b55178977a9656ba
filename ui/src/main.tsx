import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { configureMonaco } from './components/monacoSetup';
import { installGlobalErrorHandler } from './components/errorPage';
import { ErrorBoundary } from './ErrorBoundary';
import './index.css';

console.info('[Ombrix] UI script loaded');
installGlobalErrorHandler();
configureMonaco();

// The browser tests' build reaches the stores through window.__ombrix, there before the page is drawn.
const hooks = import.meta.env.MODE === 'e2e' ? import('./e2eHooks') : null;

const rootEl = document.getElementById('root');
if (!rootEl) {
  console.error('[Ombrix] Root element #root not found!');
} else {
  const draw = () =>
    createRoot(rootEl).render(
      <StrictMode>
        <ErrorBoundary>
          <App />
        </ErrorBoundary>
      </StrictMode>,
    );
  if (hooks) void hooks.then(draw);
  else draw();
}
