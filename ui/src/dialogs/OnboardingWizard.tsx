import { Modal } from '../components/Modal';

export interface OnboardingWizardProps {
  isOpen: boolean;
  onComplete: () => void;
}

// Placeholder until the first-run wizard lands; it only closes.
export function OnboardingWizard({ isOpen, onComplete }: OnboardingWizardProps) {
  return (
    <Modal isOpen={isOpen} onClose={onComplete} title="Welcome to Ombrix" testId="dialog-onboarding" closeOnEscape={false}>
      <button type="button" className="rounded bg-brand px-3 py-1 text-white" onClick={onComplete}>
        Continue
      </button>
    </Modal>
  );
}
