import { Placeholder } from '../components/Placeholder';

// Placeholder until the response viewer lands.
export function ResponseViewer() {
  return <Placeholder name="Response viewer" testId="response-viewer" />;
}
