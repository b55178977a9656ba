import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorPageStyles } from './components/errorPage';

interface Props {
  children: ReactNode;
}

interface State {
  hasError: boolean;
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[Ombrix ErrorBoundary] Uncaught React error:', error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    const { error } = this.state;
    return (
      <div style={errorPageStyles.page} data-testid="app-error">
        <h1 style={errorPageStyles.heading}>Application Error</h1>
        <div style={errorPageStyles.message}>{error?.message}</div>
        <pre style={errorPageStyles.stack}>{error?.stack}</pre>
      </div>
    );
  }
}
